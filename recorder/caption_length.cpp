#include "recorder/caption_length.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace qvx::recorder {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a byte that cannot start one).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

class Converter {
  public:
    Converter() : handle_(iconv_open("CP949", "UTF-8")) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

  private:
    iconv_t handle_;
};

}  // namespace

std::size_t cp949_length(std::string_view utf8) {
    Converter converter;
    if (!converter.ok()) {
        // No code page tables installed: count as the code page would for the two kinds of
        // text that matter, one byte for ASCII and two for anything else.
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < utf8.size();
             i += sequence_length(static_cast<unsigned char>(utf8[i]))) {
            bytes += static_cast<unsigned char>(utf8[i]) < 0x80 ? 1 : 2;
        }
        return bytes;
    }
    std::size_t total = 0;
    std::array<char, 256> out{};
    std::vector<char> in(utf8.begin(), utf8.end());
    char* in_ptr = in.data();
    std::size_t in_left = in.size();
    while (in_left > 0) {
        char* out_ptr = out.data();
        std::size_t out_left = out.size();
        const std::size_t r = iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left);
        total += out.size() - out_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ (not in the code page, or broken) or EINVAL (cut short): one replacement byte,
        // then go on after the offending sequence.
        const std::size_t skip =
            errno == EILSEQ
                ? std::min(in_left, sequence_length(static_cast<unsigned char>(*in_ptr)))
                : in_left;
        total += 1;
        in_ptr += skip;
        in_left -= skip;
    }
    return total;
}

}  // namespace qvx::recorder
