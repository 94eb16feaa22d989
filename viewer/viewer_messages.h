#pragma once

#include <string_view>

namespace qvx::viewer {

// The viewer's own start-up messages. A "\n" is a line break; trailing blanks belong to the text.
inline constexpr std::string_view CAPTION_AWN00001 = "Error (AWN00001)";
inline constexpr std::string_view TEXT_AWN00001 =
    "프로그램이 이미 실행중이거나 종료중입니다. \n"
    "잠시후에 다시 시도해 보세요. \n"
    "다른 QVX 프로그램 시리즈가 실행중이면 프로그램을 종료하시기 바라며 \n"
    "프로그램이 비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 연결해보시기 바랍니다.   ";
inline constexpr std::string_view CAPTION_AWN00002 = "ERROR (AWN00002)";
inline constexpr std::string_view TEXT_AWN00002 =
    "프로그램이 실행되기 위해서는 최소 1024x768 이상의 해상도가 필요합니다. ";
inline constexpr std::string_view CAPTION_AWN00003 = "Error (AWN00003)";

inline constexpr std::string_view TITLE_HIGH_SPEED = "QVX View Panel - USB2.0 High Speed Mode";
inline constexpr std::string_view TITLE_FULL_SPEED = "QVX View Panel - USB1.1 Full Speed Mode";

}  // namespace qvx::viewer
