#pragma once

#include <string_view>

#include "platform/user_text.h"

namespace qvx::output {

// The still output's failure messages, each shown in a box without owner and with the error
// icon. The texts keep their trailing blanks; "\n" is a line break.
struct StillMessage {
    std::string_view caption;
    std::string_view text;
    friend bool operator==(const StillMessage&, const StillMessage&) = default;
};

// The bitmap could not be filled from the picture.
inline constexpr StillMessage AIG00001{"ERROR (AIG00001)", QVX_TEXT("qvx", "비트맵 변환 실패")};
// The bitmap could not be created.
inline constexpr StillMessage AIG00002{"ERROR (AIG00002)",
                                       QVX_TEXT("qvx", "비트맵 핸들 생성 실패")};
// The chosen file name ends in neither bmp nor jpg.
inline constexpr StillMessage AIG00003{
    "Error (AIG00003)",
    QVX_TEXT("qvx", "이미지 저장에 실패하였습니다.\nBMP와 JPEG형식의 포맷만 지원합니다.  ")};
// The file could not be written.
inline constexpr StillMessage AIG00004{"Error (AIG00004)",
                                       QVX_TEXT("qvx", "이미지 저장에 실패하였습니다. ")};

}  // namespace qvx::output
