#pragma once

#include <cstddef>
#include <string_view>

namespace qvx::recorder {

// The caption burnt into a recording may take at most this many bytes in code page 949, the
// Korean multibyte code page the limit was set in: 50 Latin letters or 25 Korean syllables.
inline constexpr std::size_t CAPTION_LIMIT_BYTES = 50;

// The length in bytes of a UTF-8 text in code page 949 (iconv). A character the code page
// cannot hold counts as the one byte of the replacement character it would become; a broken
// UTF-8 sequence counts one byte per byte.
std::size_t cp949_length(std::string_view utf8);

inline bool caption_fits(std::string_view utf8) {
    return cp949_length(utf8) <= CAPTION_LIMIT_BYTES;
}

}  // namespace qvx::recorder
