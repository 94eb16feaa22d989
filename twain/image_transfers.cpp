/*
 * Answers the application's calls about a picture: its description, the native, memory and file
 * transfers, their set-up and the count of pending ones. take_scan() keeps the still, a transfer
 * in state 6 has build_picture() turn it into picture_, and the picture then leaves as a handle,
 * as strips over several calls, or as a bitmap file. A transfer that goes through moves call.state
 * from 6 to 7, and pending_transfers() clears up afterwards. scan_idle_ is the gate between scans:
 * take_scan() shuts it, and MSG_ENDXFER, MSG_RESET or drop_scan() opens it again, so a new still
 * cannot replace one that waits.
 */
#include "twain/image_transfers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "pipeline/atomic_file.h"
#include "twain/fix32.h"
#include "twain/source_messages.h"
#include "twain/template_bitmap.h"
#include "twain/twain_paths.h"

namespace qvx::twain {

namespace {

constexpr TW_UINT32 MIN_BUFFER = 16384;
constexpr TW_UINT32 MAX_BUFFER = 65535;
constexpr std::size_t FILE_NAME_LIMIT = 255;

bool in_states(TW_UINT32 state, TW_UINT32 low, TW_UINT32 high) {
    return state >= low && state <= high;
}

// Maps each value to itself: entry 128 becomes {128, 128, 128, 128}.
void identity_ramp(std::array<TW_ELEMENT8, 256>& table) {
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<TW_UINT8>(i);
        table[static_cast<std::size_t>(i)] = {v, v, v, v};
    }
}

// Writes the lowest byte first whatever the machine's own byte order, as the bitmap format wants
// it.
void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 14-byte file header in front of a packed bitmap.
std::array<std::uint8_t, BITMAP_FILE_HEADER_SIZE> file_header(const pipeline::BitmapInfoHeader& h) {
    std::array<std::uint8_t, BITMAP_FILE_HEADER_SIZE> b{};
    b[0] = 'B';
    b[1] = 'M';
    // Rows are padded to whole 32-bit words. At 24 bits a row of 101 pixels has 2424 bits, so
    // (2424 + 31) / 32 gives 76 words, 304 bytes for 303 bytes of pixels. The sum is done in 64
    // bits so that large sizes do not overflow on the way.
    const std::uint64_t words = (static_cast<std::uint64_t>(h.bit_count) * h.width + 31) / 32;
    // The 54 bytes are this header's 14 and the info header's 40; a palette entry takes 4 more.
    // With 100 rows of 76 words and no palette the file has 30454 bytes.
    put_u32(b.data() + 2,
            static_cast<std::uint32_t>(
                (words * static_cast<std::uint64_t>(h.height) + h.clr_used) * 4 + 54));
    put_u32(b.data() + 10, h.clr_used * 4 + 54);
    return b;
}

// Stops at the terminator or after 255 characters, so a field that the application left
// unterminated is not read past the limit.
std::string name_from(const TW_SETUPFILEXFER& setup) {
    std::size_t n = 0;
    while (n < FILE_NAME_LIMIT && setup.FileName[n] != 0) ++n;
    return std::string(setup.FileName, n);
}

}  // namespace

ImageTransfers::ImageTransfers(std::filesystem::path template_folder,
                               std::filesystem::path temp_folder, HandleAllocator& allocator)
    : template_folder_(std::move(template_folder)),
      temp_folder_(std::move(temp_folder)),
      allocator_(allocator) {
    identity_ramp(gray_response_);
    identity_ramp(rgb_response_);
}

std::filesystem::path ImageTransfers::file_transfer_path() const {
    // Before any MSG_SET the transfer goes where DAT_SETUPFILEXFER said it would.
    if (file_transfer_name_.empty()) return default_transfer_file(temp_folder_);
    return file_transfer_name_;
}

// Refuses a new still, and leaves the old one alone, until the gate is open again. An accepted
// still must not be null, as its size is read at once. That size is kept apart from the still
// because image_info() reports it without needing the still or a built picture.
bool ImageTransfers::take_scan(std::shared_ptr<const ScanPicture> still) {
    if (!scan_idle_.load()) return false;
    still_ = std::move(still);
    picture_width_ = still_->width;
    picture_height_ = still_->height;
    scan_idle_.store(false);
    return true;
}

void ImageTransfers::drop_scan() {
    picture_.reset();
    strip_bytes_per_row_ = 0;
    strip_rows_done_ = 0;
    still_.reset();
    scan_idle_.store(true);
}

// The count stops at 0, so a repeated MSG_ENDXFER cannot make it negative. The gate stays as it is
// here; the callers in pending_transfers() open it themselves.
void ImageTransfers::end_transfer() {
    pending_count_ = std::max(0, pending_count_ - 1);
    picture_.reset();
    strip_bytes_per_row_ = 0;
    strip_rows_done_ = 0;
    // The still has been transferred (or given up); a transfer without a new scan has nothing
    // to send.
    still_.reset();
}

// Makes picture_ afresh from the still and the template bitmap for its size. The old picture goes
// first, so that every refusal leaves picture_ empty and the strip count at 0. Only a failed
// memory growth shows a box here; the other failures are left to the caller to report. The still
// is kept, so a transfer that fails later can build again.
bool ImageTransfers::build_picture(TransferCall& call) {
    picture_.reset();
    strip_rows_done_ = 0;
    if (!still_) return false;
    // Nothing is scaled or converted to suit other settings: a resolution other than exactly 100
    // or a pixel type other than RGB gets no picture.
    if (call.store.x_resolution() != 100.0f || call.store.pixel_type() != TWPT_RGB) return false;
    const std::string_view name = template_name(still_->width, still_->height);
    if (name.empty()) return false;
    const auto header = load_template(template_folder_ / name);
    if (!header) return false;
    TransferPicture::BuildFailure failure = TransferPicture::BuildFailure::NONE;
    picture_ = TransferPicture::build(*header, *still_, allocator_, &failure);
    if (failure == TransferPicture::BuildFailure::GROW_FAILED) {
        call.effects.box(CAPTION_REALLOC, TEXT_REALLOC, nullptr, BoxIcon::NONE);
    }
    return picture_.has_value();
}

// Describes the scan that waits in state 6. The picture is not built until the transfer itself, so
// the size comes from take_scan() and the rest from the capabilities as they stand now.
TwainResult ImageTransfers::image_info(TransferCall& call) {
    if (call.msg != MSG_GET) return failed(TWCC_BADPROTOCOL);
    if (call.state != 6) return failed(TWCC_SEQERROR);
    if (!call.data) return failed(TWCC_BADVALUE);
    TW_IMAGEINFO info{};
    const TW_FIX32 resolution = to_fix32(call.store.x_resolution());
    info.XResolution = resolution;
    info.YResolution = resolution;
    info.ImageWidth = picture_width_;
    info.ImageLength = picture_height_;
    const TW_UINT16 pixel_type = call.store.pixel_type();
    info.PixelType = static_cast<TW_INT16>(pixel_type);
    info.BitsPerPixel = static_cast<TW_INT16>(call.store.bit_depth(pixel_type));
    info.Planar = TW_FALSE;
    info.Compression = TWCP_NONE;
    // Below 24 bits one sample carries the whole pixel, so an 8-bit pixel is one sample of 8; from
    // 24 bits on it is three samples of 8.
    if (info.BitsPerPixel < 24) {
        info.SamplesPerPixel = 1;
        info.BitsPerSample[0] = info.BitsPerPixel;
    } else {
        info.SamplesPerPixel = 3;
        for (int i = 0; i < 4; ++i) info.BitsPerSample[i] = 8;
    }
    write_struct(call.data, info);
    return succeeded();
}

TwainResult ImageTransfers::image_layout(TransferCall& call) {
    switch (call.msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
        case MSG_GETDEFAULT: {
            if (!call.data) return failed(TWCC_BADVALUE);
            // The picture fills the one frame ICAP_FRAMES offers, and every scan is the first
            // frame of the first page of the first document.
            TW_IMAGELAYOUT layout{};
            const auto frame = call.store.frame();
            layout.Frame = {to_fix32(frame[0]), to_fix32(frame[1]), to_fix32(frame[2]),
                            to_fix32(frame[3])};
            layout.DocumentNumber = 1;
            layout.PageNumber = 1;
            layout.FrameNumber = 1;
            write_struct(call.data, layout);
            return succeeded();
        }
        case MSG_SET:
        case MSG_RESET:
            return succeeded();
        default:
            return failed(TWCC_BADPROTOCOL);
    }
}

TwainResult ImageTransfers::native_transfer(TransferCall& call) {
    if (call.state != 6 || call.msg != MSG_GET) {
        call.effects.box(CAPTION_TWN00006, TEXT_TWN00006, call.parent_window);
        // When both the state and the message are wrong, the state is what the application hears
        // about.
        return failed(call.state != 6 ? TWCC_SEQERROR : TWCC_BADPROTOCOL);
    }
    if (!call.data) return failed(TWCC_BADVALUE);
    TW_HANDLE handle = nullptr;
    if (!build_picture(call)) {
        // No picture is no transfer: the application gets no handle and no TWRC_XFERDONE, and
        // may end or reset the pending transfer from state 6.
        write_struct(call.data, handle);
        return failed(TWCC_OPERATIONERROR);
    }
    // Ownership of the block passes to the application here, which frees it; what remains of
    // picture_ is an empty shell and is dropped. The still stays until the transfer is ended or
    // reset.
    handle = picture_->release();
    picture_.reset();
    write_struct(call.data, handle);
    call.state = 7;
    return succeeded(TWRC_XFERDONE);
}

// Sends the picture in strips, one for each call. The first call, in state 6, builds the picture
// and moves to state 7; the later calls find picture_ and the row count as the last one left them.
TwainResult ImageTransfers::memory_transfer(TransferCall& call) {
    if (call.msg != MSG_GET) {
        call.effects.box(CAPTION_TWN00005, TEXT_TWN00005, call.parent_window);
        return failed(TWCC_BADPROTOCOL);
    }
    if (!call.data) return failed(TWCC_BADVALUE);
    // A call refused further down for its buffer leaves the state at 6, so the next one comes
    // through here again and starts from the first row of a new picture.
    if (call.state == 6) {
        strip_bytes_per_row_ = 0;
        strip_rows_done_ = 0;
        if (!build_picture(call)) {
            call.effects.box(CAPTION_TWN00005, TEXT_TWN00005, call.parent_window);
            return failed(TWCC_OPERATIONERROR);
        }
        strip_bytes_per_row_ = static_cast<std::uint32_t>(picture_->stride());
    }
    // Reached in state 7 after a native or file transfer, which leaves no picture behind, and in
    // other states where none was built.
    if (!picture_) {
        call.effects.box(CAPTION_TWN00005, TEXT_TWN00005, call.parent_window);
        return failed(TWCC_OPERATIONERROR);
    }
    // Every row has gone with TWRC_XFERDONE: the transfer waits for MSG_ENDXFER.
    if (picture_->all_rows_copied()) return failed(TWCC_SEQERROR);

    // The struct is read first and written back whole, so the application's own buffer description
    // in Memory returns to it unchanged.
    TW_IMAGEMEMXFER xfer = read_struct<TW_IMAGEMEMXFER>(call.data);
    // A buffer that cannot take one whole row would be answered with nothing, for ever.
    if (!xfer.Memory.TheMem || xfer.Memory.Length < picture_->stride()) {
        return failed(TWCC_BADVALUE);
    }
    // Applications send the fields they want filled as TWON_DONTCARE16/32 (the standard's own
    // sample does): Compression is the source's to say, and the rows are never compressed.
    xfer.Compression = TWCP_NONE;
    xfer.BytesPerRow = strip_bytes_per_row_;
    // The offset is the number of rows sent before this strip, so it must be set before
    // strip_rows_done_ grows below.
    xfer.YOffset = strip_rows_done_;
    xfer.XOffset = 0;
    xfer.Columns = static_cast<TW_UINT32>(picture_->width());
    const auto strip =
        picture_->copy_strip(static_cast<std::uint8_t*>(xfer.Memory.TheMem), xfer.Memory.Length,
                             call.store.pixel_type() == TWPT_RGB);
    xfer.BytesWritten = strip.bytes;
    // With 304 bytes per row, 16112 bytes written are 53 rows, and the next strip then reports a
    // YOffset of 53.
    xfer.Rows = xfer.BytesPerRow ? xfer.BytesWritten / xfer.BytesPerRow : 0;
    strip_rows_done_ += xfer.Rows;
    write_struct(call.data, xfer);
    call.state = 7;
    // TWRC_XFERDONE comes with the last strip itself, not with an extra empty call after it.
    return succeeded(strip.last ? TWRC_XFERDONE : TWRC_SUCCESS);
}

TwainResult ImageTransfers::file_transfer(TransferCall& call) {
    if (call.msg != MSG_GET) return failed(TWCC_BADPROTOCOL);
    // Only a scan waiting for its transfer is written; a transfer from any other state would
    // write an old still, or none, and leave the states behind.
    if (call.state != 6) return failed(TWCC_SEQERROR);
    if (!build_picture(call)) return failed(TWCC_OPERATIONERROR);
    // Moved into a local so that the member is empty and the memory goes on every way out. If the
    // write fails, the state is still 6 and the still is kept, so the application can try the
    // transfer again.
    TransferPicture picture = std::move(*picture_);
    picture_.reset();
    // Filled just to work out the file header, and not written itself: the picture's data already
    // begins with its own info header and palette, so 14 bytes in front of it complete the file.
    pipeline::BitmapInfoHeader header;
    header.width = picture.width();
    header.height = picture.height();
    header.bit_count = 24;
    header.clr_used = picture.palette_entries();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(BITMAP_FILE_HEADER_SIZE + picture.size());
    const auto head = file_header(header);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), picture.data(), picture.data() + picture.size());
    if (!pipeline::write_file_atomically(file_transfer_path(), bytes)) {
        return failed(TWCC_OPERATIONERROR);
    }
    call.state = 7;
    return succeeded(TWRC_XFERDONE);
}

TwainResult ImageTransfers::palette8(TransferCall& call) {
    if (!in_states(call.state, 4, 6)) return failed(TWCC_SEQERROR);
    switch (call.msg) {
        case MSG_GET: {
            if (!call.data) return failed(TWCC_BADVALUE);
            // Read before it is written, so that the colour entries not filled below go back as
            // the application sent them.
            TW_PALETTE8 palette = read_struct<TW_PALETTE8>(call.data);
            palette.NumColors = 0;
            palette.PaletteType = TWPA_RGB;
            // A picture can be held in state 6 when memory_transfer() built it and then refused
            // the buffer. Letting it go loses nothing, since the next transfer from state 6 builds
            // it again from the still.
            if (picture_) {
                // The pictures of this source have no palette; one held is reported and let go.
                const std::uint32_t n = std::min<std::uint32_t>(picture_->palette_entries(), 256);
                palette.NumColors = static_cast<TW_UINT16>(n);
                const std::uint8_t* entries = picture_->data() + pipeline::BITMAP_INFO_HEADER_SIZE;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint8_t* e = entries + 4 * i;  // blue, green, red, 0
                    // A bitmap keeps blue first, while the answer wants the index and then red,
                    // green and blue, hence the reversed order.
                    palette.Colors[i] = {static_cast<TW_UINT8>(i), e[2], e[1], e[0]};
                }
                picture_.reset();
            }
            write_struct(call.data, palette);
            return succeeded();
        }
        case MSG_GETDEFAULT:
        case MSG_SET:
        case MSG_RESET:
            return succeeded();
        default:
            return failed(TWCC_BADPROTOCOL);
    }
}

namespace {

// Shared by the gray and the RGB table. MSG_SET copies all 256 entries, so the application's block
// must be at least that long; MSG_RESET puts back the ramp the constructor started with. Other
// messages leave the table as it is.
TwainResult response(TransferCall& call, std::array<TW_ELEMENT8, 256>& table) {
    if (call.msg == MSG_SET) {
        if (!call.data) return failed(TWCC_BADVALUE);
        std::memcpy(table.data(), call.data, sizeof(TW_ELEMENT8) * table.size());
    } else if (call.msg == MSG_RESET) {
        identity_ramp(table);
    }
    return succeeded();
}

}  // namespace

TwainResult ImageTransfers::gray_response(TransferCall& call) {
    return response(call, gray_response_);
}

TwainResult ImageTransfers::rgb_response(TransferCall& call) {
    return response(call, rgb_response_);
}

TwainResult ImageTransfers::cie_color(TransferCall& call) {
    if (!call.data) return failed(TWCC_BADVALUE);
    TW_CIECOLOR cie = read_struct<TW_CIECOLOR>(call.data);
    cie.ColorSpace = 2;
    cie.LowEndian = 0;
    cie.DeviceDependent = 1;
    cie.VersionNumber = 0;
    const float mix[9] = {0.0f, 0.1f, 0.2f, 1.0f, 1.1f, 1.2f, 2.0f, 2.1f, 2.2f};
    cie.StageABC.Decode[0].StartIn = to_fix32(0.1f);
    cie.StageLMN.Decode[0].StartIn = to_fix32(1.1f);
    for (int i = 0; i < 9; ++i) {
        // The nine values fill the matrix row by row: i = 5 goes to Mix[1][2] and gets 1.2.
        cie.StageABC.Mix[i / 3][i % 3] = to_fix32(mix[i]);
        cie.StageLMN.Mix[i / 3][i % 3] = to_fix32(mix[i]);
    }
    cie.WhitePoint = {to_fix32(4.4f), to_fix32(5.5f), to_fix32(6.6f)};
    const TW_CIEPOINT other{to_fix32(1.1f), to_fix32(5.5f), to_fix32(6.6f)};
    cie.BlackPoint = other;
    cie.WhitePaper = other;
    cie.BlackInk = other;
    cie.Samples[0] = to_fix32(99.99f);
    write_struct(call.data, cie);
    return succeeded();
}

TwainResult ImageTransfers::jpeg_compression(TransferCall&) {
    return succeeded();
}

// Reports what is still to be transferred and ends or cancels transfers. Ending one drops the
// picture and the still, opens the gate for the next scan and asks for the front's release through
// call.effects; nothing here calls the front directly.
TwainResult ImageTransfers::pending_transfers(TransferCall& call) {
    const bool feeder = call.store.feeder_enabled();
    const auto write_count = [&call](TW_UINT16 count) {
        write_struct(call.data, count);  // Count alone, at the start of TW_PENDINGXFERS
    };
    switch (call.msg) {
        case MSG_GET: {
            if (call.state == 3) {
                call.effects.box(CAPTION_TWN00006_1, TEXT_PENDINGXFER, call.parent_window);
                return failed(TWCC_SEQERROR);
            }
            if (!call.data) return failed(TWCC_BADVALUE);
            const TW_UINT16 pending = pending_count_ != 0 ? 1 : 0;
            // With the feeder on, the answer is whether anything is pending and not how much: a
            // count of 3 is reported as 1. Without it, the one picture counts as pending until
            // state 7.
            write_count(feeder ? pending : (call.state == 7 ? 0 : 1));
            return succeeded();
        }
        case MSG_ENDXFER: {
            if (!call.data) return failed(TWCC_BADVALUE);
            // The clean-up runs in whatever state the call comes, and the count is written too;
            // the step to state 6 and the success code need state 7.
            end_transfer();
            scan_idle_.store(true);
            call.effects.front = CallEffects::Front::RELEASE;
            // Looks at the count after end_transfer() has lowered it: with the feeder on, 2 before
            // the call leaves 1 and writes 0xFFFF, while 1 leaves 0 and writes 0.
            write_count(feeder && pending_count_ != 0 ? 0xFFFF : 0);
            if (call.state != 7) return failed(TWCC_SEQERROR);
            call.state = 6;
            return succeeded();
        }
        case MSG_RESET: {
            if (call.state != 6 && call.state != 7) {
                call.effects.box(CAPTION_TWN00006_3, TEXT_PENDINGXFER, call.parent_window);
                return failed(TWCC_SEQERROR);
            }
            end_transfer();
            // end_transfer() takes off just one, and a reset cancels all that are left.
            pending_count_ = 0;
            // Nothing waits any more: the panel's scan keys come back.
            scan_idle_.store(true);
            call.effects.front = CallEffects::Front::RELEASE;
            call.state = 5;
            // Unlike the other two messages, a reset needs no struct to answer in, so null is
            // accepted.
            if (call.data) write_count(0);
            return succeeded();
        }
        default:
            call.effects.box(CAPTION_TWN00006_4, TEXT_PENDINGXFER, call.parent_window);
            return failed(TWCC_BADPROTOCOL);
    }
}

TwainResult ImageTransfers::setup_memory_transfer(TransferCall& call) {
    if (call.msg != MSG_GET || !in_states(call.state, 4, 6)) {
        call.effects.box(CAPTION_TWN00003, TEXT_TWN00003, call.parent_window);
        // The message is judged before the state here, the other way round from native_transfer().
        return failed(call.msg != MSG_GET ? TWCC_BADPROTOCOL : TWCC_SEQERROR);
    }
    if (!call.data) return failed(TWCC_BADVALUE);
    // Smallest, largest and preferred size, the last equal to the largest. memory_transfer() does
    // not hold the application to them; it asks for room for one row.
    write_struct(call.data, TW_SETUPMEMXFER{MIN_BUFFER, MAX_BUFFER, MAX_BUFFER});
    return succeeded();
}

TwainResult ImageTransfers::setup_file_transfer(TransferCall& call) {
    if (!in_states(call.state, 4, 6)) return failed(TWCC_SEQERROR);
    switch (call.msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
        case MSG_GETDEFAULT: {
            if (!call.data) return failed(TWCC_BADVALUE);
            // The file the transfer writes to, so that an application that asks finds its
            // picture there (and not an older one at the default); the default for
            // MSG_GETDEFAULT.
            TW_SETUPFILEXFER setup{};
            const std::string name =
                (call.msg == MSG_GETDEFAULT ? default_transfer_file(temp_folder_)
                                            : file_transfer_path())
                    .string();
            // The struct starts zeroed, so what follows the name stays zero; a path longer than
            // 255 bytes is cut.
            std::memcpy(setup.FileName, name.data(), std::min(name.size(), FILE_NAME_LIMIT));
            setup.Format = TWFF_BMP;
            setup.VRefNum = 0;
            write_struct(call.data, setup);
            return succeeded();
        }
        case MSG_SET: {
            if (!call.data) return failed(TWCC_BADVALUE);
            // The name is taken even when it is refused below: a transfer after the refusal
            // must fail at that name, not overwrite the file of an earlier MSG_SET. An empty
            // name sends the transfer to the default again.
            file_transfer_name_ = name_from(read_struct<TW_SETUPFILEXFER>(call.data));
            const std::string& name = file_transfer_name_;
            std::error_code error;
            if (name.empty()) return failed(TWCC_BADVALUE);
            // The overload with an error code does not throw; a path that cannot be examined
            // counts as no regular file and goes on to the attempt to create it.
            if (!std::filesystem::is_regular_file(name, error)) {
                // Append mode creates a missing file but would not empty one that is there. A name
                // that cannot be opened, such as a folder, is refused now and not first at the
                // transfer; otherwise an empty file stays until the transfer writes it.
                std::FILE* created = std::fopen(name.c_str(), "ab");
                if (!created) return failed(TWCC_BADVALUE);
                std::fclose(created);
            }
            return succeeded();
        }
        default:
            return failed(TWCC_BADPROTOCOL);
    }
}

}  // namespace qvx::twain
