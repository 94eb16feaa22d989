#pragma once

#include <string_view>

#include "platform/user_text.h"

namespace qvx::link {

// The camera link's failure texts. A "\n" is a line break; trailing blanks belong to the text.
inline constexpr std::string_view LINK_LOST_TEXT =
    QVX_TEXT("qvx",
             "USB통신에 문제가 발생하여 프로그램을 종료합니다.\n"
             "USB케이블이 빠졌거나 세트 전원이 꺼져있는지 확인해보세요!  ");
inline constexpr std::string_view BUS_SPEED_FAILED_TEXT =
    QVX_TEXT("qvx",
             "USB통신에 문제가 발생하여 프로그램을 종료합니다.\n"
             "USB2.0/USB1.1 모드 검출에 실패하였습니다!    ");

// Start-up of every program on the camera: another one holds the camera, or it never got ready.
inline constexpr std::string_view CAPTION_AWN00001 = "Error (AWN00001)";
inline constexpr std::string_view TEXT_AWN00001 = QVX_TEXT(
    "qvx",
    "프로그램이 이미 실행중이거나 종료중입니다. \n"
    "잠시후에 다시 시도해 보세요. \n"
    "다른 QVX 프로그램 시리즈가 실행중이면 프로그램을 종료하시기 바라며 \n"
    "프로그램이 비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 연결해보시기 바랍니다.   ");
inline constexpr std::string_view CAPTION_AWN00003 = "Error (AWN00003)";  // text: LINK_LOST_TEXT

inline constexpr std::string_view CAPTION_AHL00001 = "Error (AHL00001)";  // no camera at start
inline constexpr std::string_view CAPTION_AHL00002 = "Error (AHL00002)";  // bus speed: not open
inline constexpr std::string_view CAPTION_AHL00003 = "Error (AHL00003)";  // post: not open
inline constexpr std::string_view CAPTION_AEP00003 = "Error (AEP00003)";  // post: transfer failed
inline constexpr std::string_view CAPTION_AHL00004 = "Error (AHL00004)";  // query: not open
inline constexpr std::string_view CAPTION_AEP00004 = "Error (AEP00004)";  // query: transfer failed
inline constexpr std::string_view CAPTION_AHL00005 =
    "Error (AHL00005)";  // high-speed stream: not open
inline constexpr std::string_view CAPTION_AHL00006 =
    "Error (AHL00006)";  // full-speed stream: not open
inline constexpr std::string_view CAPTION_ABK00005 =
    "Error (ABK00005)";  // high-speed bulk read failed
inline constexpr std::string_view CAPTION_ABK00006 =
    "Error (ABK00006)";  // full-speed chunk read failed

}  // namespace qvx::link
