#pragma once

#include <cstdint>
#include <vector>

namespace qvx::twain {

// The still a scan hands to the application: 24 bits per pixel, bytes blue, green, red, rows
// bottom row first (the layout of a bottom-up device-independent bitmap), each row exactly
// width * 3 bytes. Its size is one of the camera's: 1024 x 768, 512 x 384 or 256 x 192.
struct ScanPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool complete() const {
        return width > 0 && height > 0 &&
               pixels.size() ==
                   static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    }
};

}  // namespace qvx::twain
