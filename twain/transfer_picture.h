#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "twain/handle_memory.h"
#include "twain/scan_picture.h"
#include "twain/template_bitmap.h"
#include "twain/twain_types.h"

namespace qvx::twain {

// The packed bitmap of one transfer: the 40-byte info header, the palette, then the pixel rows
// (bottom row first), in one zero-filled block of calloc memory - the form a native transfer
// hands over and a file transfer writes. Keeps the strip state of a memory transfer, which
// gives the rows top row first.
class TransferPicture {
  public:
    enum class BuildFailure { NONE, TEMPLATE_UNFIT, NO_MEMORY, GROW_FAILED };

    // Puts `still` behind the template's header. Nothing when the template does not suit the
    // still (template_fits) or the block cannot be had; `failure` then says why (GROW_FAILED:
    // the header block was there but could not be grown for the rows).
    static std::optional<TransferPicture> build(const TemplateHeader& header,
                                                const ScanPicture& still,
                                                HandleAllocator& allocator,
                                                BuildFailure* failure = nullptr);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return stride_; }
    // Bytes of header, palette and rows.
    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return block_.get(); }
    std::uint32_t palette_entries() const { return palette_entries_; }
    // Bytes from the start of the block to the first pixel row (the picture's bottom row).
    std::size_t first_row() const { return first_row_; }

    // Gives the block away (native transfer): the caller frees it with free().
    TW_HANDLE release() { return block_.release(); }

    struct Strip {
        std::uint32_t rows = 0;
        std::uint32_t bytes = 0;
        bool last = false;  // the picture's bottom row has gone
    };
    // Copies as many whole rows as `length` bytes hold into `dest`, continuing from the last
    // strip (the first strip starts with the picture's top row). `red_green_blue` reverses the
    // bytes of every pixel. Rows after the last one are never copied.
    Strip copy_strip(std::uint8_t* dest, std::uint32_t length, bool red_green_blue);
    std::uint32_t rows_copied() const { return rows_copied_; }
    bool all_rows_copied() const { return rows_copied_ >= static_cast<std::uint32_t>(height_); }

  private:
    TransferPicture() = default;

    OwnedBlock block_;
    std::size_t size_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::size_t first_row_ = 0;
    std::uint32_t palette_entries_ = 0;
    std::uint32_t rows_copied_ = 0;
};

}  // namespace qvx::twain
