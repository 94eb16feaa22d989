#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::viewer {

// The store's name and its values. On Linux the store is an INI file under the user's
// configuration folder (QSettings, user scope); on Windows it is that registry key itself.
inline constexpr std::string_view SETTINGS_STORE_NAME = "ORV_KM20";
inline constexpr std::string_view VALUE_QUICK_CAP = "QuickCap";      // text
inline constexpr std::string_view VALUE_DELAY_TIME = "DelayTime";    // unsigned 32-bit, ms
inline constexpr std::string_view VALUE_ALWAYS_FULL = "AlwaysFull";  // unsigned 32-bit, nonzero: on
inline constexpr std::string_view VALUE_SAFE_MODE = "SafeMode";      // unsigned 32-bit, nonzero: on
inline constexpr std::string_view VALUE_VERSION = "Version";         // text, written once

// Any stored delay that reads as a 32-bit number is the program's, also one longer than the
// dialog's slider reaches (30 s): a hand-edited store keeps its meaning.
inline constexpr std::uint32_t DEFAULT_DELAY_TIME_MS = 5000;
// Written once, when the store is created; nothing reads it back.
inline constexpr std::string_view VERSION_TEXT =
    "QVX View Panel for the QVX document camera, made by the QVX software team";

// The viewer's settings as the program uses them ("QuickCap", "DelayTime", "AlwaysFull",
// "SafeMode"); the options dialog edits them and owns their store.
struct ViewerSettings {
    std::string quick_cap;                                // the quick-save folder
    std::uint32_t delay_time_ms = DEFAULT_DELAY_TIME_MS;  // 0: the mini bar never hides
    bool always_full = false;
    bool safe_mode = false;
};

// What the first run writes: the default folder, 5000 ms, both switches off.
ViewerSettings default_viewer_settings();

// What opening the store at program start found.
struct StoreOpening {
    ViewerSettings settings;
    bool created = false;  // there was no store: it was created with the defaults
    bool ok = true;        // false: the store could neither be read nor created
};

// Opens the store, or on the first run creates it with the defaults of all five values. A store
// that exists but cannot be read is left as it is (ok false, the defaults are used).
StoreOpening open_viewer_settings();

// Reads the four settings. Each value that is missing, of the wrong type or out of range reads as
// its first-run default, and so does everything when the store cannot be read. Writes nothing.
ViewerSettings load_viewer_settings();

// The same from an INI file at `ini_path`: what load_viewer_settings() makes of a store with that
// text (for tests of hand-edited stores, and the fuzz test of the parse).
ViewerSettings load_viewer_settings_from(const std::string& ini_path);

// Writes the four settings (not "Version"), creating the store if it is gone. The store is
// replaced in one step (keeping its permissions); false when the settings could not be written,
// and then the store, and what every later read in this process finds, are as they were (the
// program's copies must stay as they were too). A store with lines that are no settings is
// first copied to damaged_copy_path(), since writing drops those lines.
bool store_viewer_settings(const ViewerSettings& settings);

// The quick-save folder as stored now (read afresh at every quick save), or the default folder
// when none is stored.
std::string stored_quick_save_folder();

// "QuickCap" inside the user's pictures folder.
std::string default_quick_save_folder();

// Where the store lives (the INI file, or the registry key's path), for messages.
std::string settings_store_location();
// Where a store with lines that are no settings is copied before it is written again.
std::string damaged_copy_path();

}  // namespace qvx::viewer
