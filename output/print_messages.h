#pragma once

#include <string_view>

#include "output/still_messages.h"
#include "platform/user_text.h"

namespace qvx::output {

// The print job's failure messages, each shown in a box without owner and with the error icon.
// The texts keep their trailing blanks.

// The document could not be started (the printer or its queue refuses the job, or the file to
// print to cannot be created).
inline constexpr StillMessage APT00001{"Error (APT00001)",
                                       QVX_TEXT("qvx", "출력을 진행할 수 없습니다. ")};
// The bitmap could not be created.
inline constexpr StillMessage APT00002{"Error (APT00002)",
                                       QVX_TEXT("qvx", "비트맵 핸들 생성 실패 ")};
// The bitmap could not be filled from the picture.
inline constexpr StillMessage APT00003{"Error (APT00003)", QVX_TEXT("qvx", "비트맵 변환 실패 ")};
// A page could not be started.
inline constexpr StillMessage APT00004{"Error (APT00004)",
                                       QVX_TEXT("qvx", "출력을 시작할 수 없습니다. ")};
// The picture could not be printed on the page.
inline constexpr StillMessage APT00005{"Error (APT00005)",
                                       QVX_TEXT("qvx", "이미지 출력에 실패하였습니다. ")};
// A page, or the document at its end, could not be finished and handed over.
inline constexpr StillMessage APT00006{"Error (APT00006)",
                                       QVX_TEXT("qvx", "출력을 종료할 수 없습니다. ")};

// The name of every print job.
inline constexpr std::string_view PRINT_DOCUMENT_NAME = "QVX Printing Images";

}  // namespace qvx::output
