#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "twain/box_presenter.h"
#include "twain/call_effects.h"
#include "twain/capability_store.h"
#include "twain/handle_memory.h"
#include "twain/image_transfers.h"
#include "twain/scan_front.h"
#include "twain/source_manager.h"
#include "twain/twain_result.h"
#include "twain/twain_types.h"

namespace qvx::twain {

struct DataSourceOptions {
    // The folder of the library file, where the template bitmaps lie.
    std::filesystem::path template_folder;
    // Makes the front at the first MSG_ENABLEDS. Without one, MSG_ENABLEDS fails as a panel
    // that cannot be created does.
    ScanFrontFactory front_factory;
    // The notifications' way to the application; a DsmLibraryLink when null.
    std::unique_ptr<SourceManagerLink> source_manager;
    // The source's message boxes; a LogBoxPresenter when null.
    std::unique_ptr<BoxPresenter> boxes;
    // Containers and pictures for the application; the C heap when null.
    HandleAllocator* allocator = nullptr;
    // Where the trace file and the default transfer file live; temp_folder() when empty.
    std::filesystem::path temp_folder;
};

// The TWAIN data source of one load of the library: the entry point's dispatch, the TWAIN
// state, the condition code, the identities, the capabilities and the transfers, and the scan
// action its front calls.
//
// Threads. entry() runs on the application's thread; the application calls it from one thread
// at a time (the source manager's callback may run it on a thread of the front, from inside a
// notification). The front's threads call the ScanSink side. All state is guarded by one
// mutex, which no call holds while it runs the application's code (notifications), the user's
// (message boxes) or the front's (enable, disable): so the application may call back from its
// callback, and the front may call the sink from inside enable().
class DataSource final : public ScanSink {
  public:
    explicit DataSource(DataSourceOptions options);
    ~DataSource() override;
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // DS_Entry: one triplet from the application (through the source manager).
    TW_UINT16 entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data);

    // --- ScanSink -------------------------------------------------------------------------
    bool deliver_scan(std::shared_ptr<const ScanPicture> still) override;
    void request_close() override;
    bool scan_idle() const override;

    // --- For tests ------------------------------------------------------------------------
    TW_UINT32 source_state() const;
    TW_UINT16 condition_code() const;
    TW_IDENTITY source_identity() const;
    TW_IDENTITY app_identity() const;
    std::int32_t pending_count() const;
    // Runs `f` on the capability values under the source's lock.
    void with_capabilities(const std::function<void(CapabilityStore&)>& f);
    // Runs `f` on the transfers' state under the source's lock.
    void with_transfers(const std::function<void(const ImageTransfers&)>& f) const;

  private:
    struct Call {
        TW_IDENTITY origin;
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        void* data;
        CallEffects effects;
    };
    using Handler = TwainResult (DataSource::*)(Call&);
    struct Triplet {
        TW_UINT16 dat;
        Handler handler;
    };
    static Handler find_handler(TW_UINT32 dg, TW_UINT16 dat);

    TwainResult identity(Call& call);
    TwainResult user_interface(Call& call);
    TwainResult capability(Call& call);
    TwainResult status(Call& call);
    TwainResult xfer_group(Call& call);
    // Calls into the transfers (DG_IMAGE, and DG_CONTROL's pending transfers and set-ups).
    template <TwainResult (ImageTransfers::*operation)(TransferCall&)>
    TwainResult transfer(Call& call);

    // Runs what a call does outside the lock; may change the call's result (a front that
    // cannot be enabled).
    TW_UINT16 finish(Call& call, TW_UINT16 rc);
    ScanFront* front();

    DataSourceOptions options_;
    HandleAllocator& allocator_;
    std::unique_ptr<SourceManagerLink> source_manager_;
    std::unique_ptr<BoxPresenter> boxes_;
    std::unique_ptr<ScanFront> front_;  // made at the first MSG_ENABLEDS; the entry's thread only

    mutable std::mutex mutex_;
    TW_IDENTITY source_identity_;
    TW_IDENTITY app_identity_{};
    TW_UINT32 source_state_ = 3;
    TW_UINT16 condition_code_ = TWCC_SUCCESS;
    void* parent_window_ = nullptr;
    CapabilityStore capabilities_;
    ImageTransfers transfers_;
};

}  // namespace qvx::twain
