#pragma once

#include <string_view>

#include "platform/user_text.h"

namespace qvx::render {

// The renderers' failure messages (error icon, no owner). "\n" is a line break.
inline constexpr std::string_view CAPTION_AIG00002 = "Error (AIG00002)";  // any renderer
// Render A, render B and the chunk renderer write the code in capitals, the high-speed
// frozen-picture thread does not.
inline constexpr std::string_view CAPTION_AIG00001_LIVE = "ERROR (AIG00001)";
inline constexpr std::string_view CAPTION_AIG00001_FROZEN = "Error (AIG00001)";
inline constexpr std::string_view BITMAP_CREATE_FAILED_TEXT =
    QVX_TEXT("qvx", "비트맵 핸들 생성 실패");
inline constexpr std::string_view BITMAP_FILL_FAILED_TEXT = QVX_TEXT("qvx", "비트맵 변환 실패");

}  // namespace qvx::render
