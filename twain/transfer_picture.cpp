/*
 * Builds one memory block of info header, palette and pixel rows from a template and a scanned
 * still, then hands the rows out in strips. The build checks the fit first, allocates the front
 * part, grows it to full size and copies the rows in the order the still holds them. Strips walk
 * those rows from the end of the block towards its front, and rows_copied_ carries the place from
 * one call to the next.
 */
#include "twain/transfer_picture.h"

#include <cstring>

namespace qvx::twain {

std::optional<TransferPicture> TransferPicture::build(const TemplateHeader& header,
                                                      const ScanPicture& still,
                                                      HandleAllocator& allocator,
                                                      BuildFailure* failure) {
    const auto fail = [failure](BuildFailure why) -> std::optional<TransferPicture> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    // Cleared first, so a caller that reuses its variable does not read an earlier call's reason.
    if (failure) *failure = BuildFailure::NONE;
    // The rows are copied behind the header as the template describes them: a template of
    // another size, depth or layout would take fewer bytes than the still has.
    if (!still.complete() || !template_fits(header, still.width, still.height)) {
        return fail(BuildFailure::TEMPLATE_UNFIT);
    }
    const auto encoded = pipeline::encode_bitmap_info_header(header.info);
    const std::size_t head = encoded.size() + header.palette.size();
    void* first = allocator.allocate(head);
    if (!first) return fail(BuildFailure::NO_MEMORY);
    std::memcpy(first, encoded.data(), encoded.size());
    if (!header.palette.empty()) {
        std::memcpy(static_cast<std::uint8_t*>(first) + encoded.size(), header.palette.data(),
                    header.palette.size());
    }
    const std::size_t total = head + header.info.size_image;
    void* grown = allocator.grow(first, head, total);
    if (!grown) {
        // After a failed grow the front block still belongs to this function; after a successful
        // one only the grown pointer counts, and block_ takes it over.
        std::free(first);
        return fail(BuildFailure::GROW_FAILED);
    }

    TransferPicture picture;
    picture.block_.reset(static_cast<std::uint8_t*>(grown));
    picture.size_ = total;
    picture.width_ = still.width;
    picture.height_ = still.height;
    picture.stride_ = bitmap_stride(24, still.width);
    picture.first_row_ = head;
    picture.palette_entries_ = header.info.clr_used;
    // The still's rows are packed without padding while the block's rows lie stride_ apart, so
    // each copy takes the pixel bytes alone: 15 for a width of 5.
    const std::size_t row_bytes = static_cast<std::size_t>(still.width) * 3;
    for (int y = 0; y < still.height; ++y) {
        std::memcpy(picture.block_.get() + head + static_cast<std::size_t>(y) * picture.stride_,
                    still.pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
    }
    return picture;
}

TransferPicture::Strip TransferPicture::copy_strip(std::uint8_t* dest, std::uint32_t length,
                                                   bool red_green_blue) {
    Strip strip;
    // Only whole rows go out: with a stride of 1920, a length of 5000 gives 2 rows and 3840 bytes.
    // A length below one stride gives none and leaves the place unchanged.
    const std::size_t rows_fit = length / stride_;
    const std::size_t pixels = stride_ / 3;
    while (strip.rows < rows_fit && !all_rows_copied()) {
        // Memory holds the rows bottom-up: the next row to give is the topmost one not given.
        const std::size_t row = static_cast<std::size_t>(height_) - 1 - rows_copied_;
        const std::uint8_t* from = block_.get() + first_row_ + row * stride_;
        std::uint8_t* to = dest + static_cast<std::size_t>(strip.rows) * stride_;
        if (red_green_blue) {
            for (std::size_t x = 0; x < pixels; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
            // The stride need not divide by 3: 16 bytes make 5 pixels and leave 1 byte, which the
            // loop above does not write.
            std::memset(to + 3 * pixels, 0, stride_ - 3 * pixels);
        } else {
            std::memcpy(to, from, stride_);
        }
        ++rows_copied_;
        ++strip.rows;
        strip.bytes += static_cast<std::uint32_t>(stride_);
    }
    strip.last = all_rows_copied();
    return strip;
}

}  // namespace qvx::twain
