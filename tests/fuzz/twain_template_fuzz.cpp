// Fuzzes the template reader: any bytes as the start of a template file. A header that comes
// out is put to work as the transfers use it - a still of the camera's size behind it, copied
// out in strips of whole rows - so a header that passed the checks wrongly shows as a read or
// write past a block.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "twain/template_bitmap.h"
#include "twain/transfer_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvx::twain;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = read_template_header(bytes.first(std::min(size, TEMPLATE_HEADER_LIMIT)));
    if (!header) return 0;
    if (header->palette.size() != static_cast<std::size_t>(header->info.clr_used) * 4)
        __builtin_trap();
    for (auto [w, h] : {std::pair{1024, 768}, std::pair{512, 384}, std::pair{256, 192}}) {
        if (!template_fits(*header, w, h)) continue;
        ScanPicture still;
        still.width = w;
        still.height = h;
        still.pixels.assign(static_cast<std::size_t>(w) * h * 3, 0x33);
        auto picture = TransferPicture::build(*header, still, heap_allocator());
        if (!picture) continue;
        const std::uint32_t length =
            size > 0 ? 3072u * (1u + data[0] % 21u) + data[size - 1] : 3072u;
        std::vector<std::uint8_t> buffer(length);
        while (!picture->all_rows_copied()) {
            const auto strip = picture->copy_strip(buffer.data(), length, (size & 1) != 0);
            if (strip.rows == 0 || strip.bytes > length) __builtin_trap();
        }
    }
    return 0;
}
