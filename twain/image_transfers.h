#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "twain/call_effects.h"
#include "twain/capability_store.h"
#include "twain/handle_memory.h"
#include "twain/scan_picture.h"
#include "twain/transfer_picture.h"
#include "twain/twain_result.h"
#include "twain/twain_types.h"

namespace qvx::twain {

// One call into the transfers: the message and the application's data, and what of the data
// source's state the transfers read and change.
struct TransferCall {
    TW_UINT16 msg = 0;
    void* data = nullptr;
    TW_UINT32& state;               // source_state
    CapabilityStore& store;         // the capability values the transfers read
    CallEffects& effects;           // message boxes
    void* parent_window = nullptr;  // owner of the boxes
};

// The image transfers and the operations around them: DG_IMAGE (image information, layout,
// native, memory and file transfers, palette, response tables, CIE colour, JPEG compression)
// and DG_CONTROL's DAT_PENDINGXFERS, DAT_SETUPMEMXFER and DAT_SETUPFILEXFER. Holds the scanned
// still from the scan action until the end of its transfer, the picture being transferred,
// `pending_count` and `scan_idle`.
//
// Not thread-safe: the data source calls it under its own lock; scan_idle() alone may be read
// from any thread.
class ImageTransfers {
  public:
    ImageTransfers(std::filesystem::path template_folder, std::filesystem::path temp_folder,
                   HandleAllocator& allocator);

    TwainResult image_info(TransferCall& call);
    TwainResult image_layout(TransferCall& call);
    TwainResult native_transfer(TransferCall& call);
    TwainResult memory_transfer(TransferCall& call);
    TwainResult file_transfer(TransferCall& call);
    TwainResult palette8(TransferCall& call);
    TwainResult gray_response(TransferCall& call);
    TwainResult rgb_response(TransferCall& call);
    TwainResult cie_color(TransferCall& call);
    TwainResult jpeg_compression(TransferCall& call);
    TwainResult pending_transfers(TransferCall& call);
    TwainResult setup_memory_transfer(TransferCall& call);
    TwainResult setup_file_transfer(TransferCall& call);

    // The scan action's part: keeps `still` for the transfers and clears scan_idle. False when
    // an earlier still still waits (scan_idle is false).
    bool take_scan(std::shared_ptr<const ScanPicture> still);
    // MSG_DISABLEDS and MSG_CLOSEDS: the held picture and the still go, scan_idle is set again.
    void drop_scan();
    bool scan_idle() const { return scan_idle_.load(); }
    std::int32_t pending_count() const { return pending_count_; }
    // The name a file transfer writes to: the last name DAT_SETUPFILEXFER / MSG_SET was given
    // (refused or not), else the default, "twain.bmp" in the temp folder.
    std::filesystem::path file_transfer_path() const;
    const std::array<TW_ELEMENT8, 256>& gray_table() const { return gray_response_; }
    const std::array<TW_ELEMENT8, 256>& rgb_table() const { return rgb_response_; }

  private:
    // Builds the picture of the held still from its template; false when there is none.
    bool build_picture(TransferCall& call);
    // End of a transfer (MSG_ENDXFER, MSG_RESET): one transfer less pending, the picture and
    // the still go.
    void end_transfer();

    const std::filesystem::path template_folder_;
    const std::filesystem::path temp_folder_;
    HandleAllocator& allocator_;

    std::shared_ptr<const ScanPicture> still_;  // scan_picture
    int picture_width_ = 0;                     // size of the last scanned still
    int picture_height_ = 0;
    std::optional<TransferPicture> picture_;  // transfer_picture
    std::uint32_t strip_bytes_per_row_ = 0;
    std::uint32_t strip_rows_done_ = 0;
    std::int32_t pending_count_ = 1;
    std::atomic<bool> scan_idle_{true};
    std::string file_transfer_name_;
    std::array<TW_ELEMENT8, 256> gray_response_{};
    std::array<TW_ELEMENT8, 256> rgb_response_{};
};

}  // namespace qvx::twain
