#pragma once

// Control numbers of the viewer's windows. Each window numbers its own controls, so the same
// number may name different controls in different windows (2055 is the main window's skin and
// the mini bar's AWC key).
namespace qvx::viewer {

// Main window.
inline constexpr int MAIN_SKIN = 2055;
inline constexpr int MAIN_SKIN_SPARE = 2165;
inline constexpr int MAIN_BLACK_AREA = 2102;
inline constexpr int MAIN_QUAR = 2057;
inline constexpr int MAIN_HALF = 2060;
inline constexpr int MAIN_FULL = 2062;
inline constexpr int MAIN_SCREEN = 2064;
inline constexpr int MAIN_CTRL = 2066;
inline constexpr int MAIN_EXIT = 2;
inline constexpr int MAIN_QUICK = 2147;
inline constexpr int MAIN_MINIMISE = 2148;
inline constexpr int MAIN_CLOSE = 2149;
inline constexpr int MAIN_ABOUT = 2152;
inline constexpr int MAIN_OPTIONS = 2150;

// Control panel.
inline constexpr int PANEL_BACKGROUND = 2018;
inline constexpr int PANEL_WIDE = 2015;
inline constexpr int PANEL_TELE = 2014;
inline constexpr int PANEL_IRIS_MINUS = 2016;
inline constexpr int PANEL_IRIS_PLUS = 2017;
inline constexpr int PANEL_NEAR = 2021;
inline constexpr int PANEL_FAR = 2068;
inline constexpr int PANEL_BLUE_MINUS = 2023;
inline constexpr int PANEL_BLUE_PLUS = 2024;
inline constexpr int PANEL_RED_MINUS = 2025;
inline constexpr int PANEL_RED_PLUS = 2026;
inline constexpr int PANEL_AF = 2019;
inline constexpr int PANEL_AWC = 2020;
inline constexpr int PANEL_LAMP_ON = 2027;
inline constexpr int PANEL_LAMP_OFF = 2028;
inline constexpr int PANEL_NEGA = 2029;
inline constexpr int PANEL_APERTURE = 2030;
inline constexpr int PANEL_FREEZE = 2031;
inline constexpr int PANEL_HZ = 2032;
inline constexpr int PANEL_EXTERNAL = 2033;
inline constexpr int PANEL_XGA = 2034;
inline constexpr int PANEL_ROTATE = 2035;
inline constexpr int PANEL_FREE = 2036;
inline constexpr int PANEL_IMAGE_SAVE = 2037;
inline constexpr int PANEL_IMAGE_RECALL = 2038;
inline constexpr int PANEL_DIVIDE = 2039;
inline constexpr int PANEL_SHIFT = 2040;
inline constexpr int PANEL_DIVIDE_NINE = 2041;
inline constexpr int PANEL_NUMBER_FIRST = 2042;  // keys 1 to 8: 2042 to 2049
inline constexpr int PANEL_NUMBER_LAST = 2049;
inline constexpr int PANEL_PRESET_EXECUTE = 2050;
inline constexpr int PANEL_PRESET_SAVE = 2051;
inline constexpr int PANEL_CAPTURE = 2052;
inline constexpr int PANEL_SAVE = 2053;
inline constexpr int PANEL_PRINT = 2054;
inline constexpr int PANEL_DIP = 2127;
inline constexpr int PANEL_CLOSE = 2;
inline constexpr int PANEL_MINI = 2125;
inline constexpr int PANEL_HALF = 2126;
inline constexpr int PANEL_FULL_SPEED_CAPTION = 2150;
// The data source's view panel only: the Size key and its two pictures.
inline constexpr int PANEL_SIZE = 2055;
inline constexpr int PANEL_SIZE_CAPTION = 2155;
inline constexpr int PANEL_SIZE_NOTE = 2156;

// Indicator pictures of the control panel, upper strip (one of each pair shown).
inline constexpr int IND_APERTURE_ON = 2105;
inline constexpr int IND_APERTURE_OFF = 2110;
inline constexpr int IND_INTERNAL = 2106;
inline constexpr int IND_EXTERNAL = 2111;
inline constexpr int IND_LAMP_ON = 2107;
inline constexpr int IND_LAMP_OFF = 2112;
inline constexpr int IND_LIVE = 2108;
inline constexpr int IND_FROZEN = 2113;
// Lower strip: memory displays and rotations, and the number-key prompts over them.
inline constexpr int IND_RECALLED = 2109;
inline constexpr int IND_ROTATED_90 = 2114;
inline constexpr int IND_ROTATED_180 = 2115;
inline constexpr int IND_ROTATED_270 = 2116;
inline constexpr int PROMPT_PRESET_EXECUTE = 2117;
inline constexpr int PROMPT_PRESET_SAVE = 2118;
inline constexpr int PROMPT_IMAGE_RECALL = 2119;
inline constexpr int PROMPT_IMAGE_SAVE = 2120;
inline constexpr int PROMPT_IMAGE_DIVIDE = 2121;
inline constexpr int IND_DIVIDED = 2122;
inline constexpr int PROMPT_NINE_WAY = 2123;

// Mini control bar.
inline constexpr int MINI_BACKGROUND = 2103;
inline constexpr int MINI_CTRL = 2124;
inline constexpr int MINI_WIDE = 2015;
inline constexpr int MINI_TELE = 2014;
inline constexpr int MINI_AWC = 2055;
inline constexpr int MINI_CAPTURE = 2052;
inline constexpr int MINI_SAVE = 2053;
inline constexpr int MINI_PRINT = 2054;
inline constexpr int MINI_DIP = 2056;
inline constexpr int MINI_EXIT = 2059;

// About window.
inline constexpr int ABOUT_BUILD_TIME = 2151;
inline constexpr int ABOUT_OK = 2;

}  // namespace qvx::viewer
