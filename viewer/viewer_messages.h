#pragma once

#include <string_view>

#include "link/messages.h"
#include "platform/user_text.h"

namespace qvx::viewer {

using link::CAPTION_AWN00001;
using link::CAPTION_AWN00003;
using link::TEXT_AWN00001;

// The viewer's own start-up messages. A "\n" is a line break; trailing blanks belong to the text.
inline constexpr std::string_view CAPTION_AWN00002 = "ERROR (AWN00002)";
inline constexpr std::string_view TEXT_AWN00002 =
    QVX_TEXT("qvx", "프로그램이 실행되기 위해서는 최소 1024x768 이상의 해상도가 필요합니다. ");

inline constexpr std::string_view TITLE_HIGH_SPEED = "QVX View Panel - USB2.0 High Speed Mode";
inline constexpr std::string_view TITLE_FULL_SPEED = "QVX View Panel - USB1.1 Full Speed Mode";

}  // namespace qvx::viewer
