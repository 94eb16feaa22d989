#include "twain/data_source.h"

#include <cstring>
#include <system_error>

#include "twain/capability_engine.h"
#include "twain/source_identity.h"
#include "twain/source_messages.h"
#include "twain/twain_paths.h"

namespace qvx::twain {

namespace {

std::filesystem::path resolved_temp(const DataSourceOptions& options) {
    return options.temp_folder.empty() ? temp_folder() : options.temp_folder;
}

}  // namespace

DataSource::DataSource(DataSourceOptions options)
    : options_(std::move(options)),
      allocator_(options_.allocator ? *options_.allocator : heap_allocator()),
      source_manager_(options_.source_manager ? std::move(options_.source_manager)
                                              : std::make_unique<DsmLibraryLink>()),
      boxes_(options_.boxes ? std::move(options_.boxes) : std::make_unique<LogBoxPresenter>()),
      source_identity_(make_source_identity()),
      transfers_(options_.template_folder, resolved_temp(options_), allocator_) {
    options_.temp_folder = resolved_temp(options_);
}

DataSource::~DataSource() {
    // The front's threads call this object; they end first.
    if (front_) front_->disable();
    front_.reset();
}

// --- Dispatch --------------------------------------------------------------------------------

DataSource::Handler DataSource::find_handler(TW_UINT32 dg, TW_UINT16 dat) {
    // Searched in row order; the first row whose DAT matches is taken.
    static constexpr Triplet CONTROL_TRIPLETS[] = {
        {DAT_IDENTITY, &DataSource::identity},
        {DAT_USERINTERFACE, &DataSource::user_interface},
        {DAT_CAPABILITY, &DataSource::capability},
        {DAT_STATUS, &DataSource::status},
        {DAT_PENDINGXFERS, &DataSource::transfer<&ImageTransfers::pending_transfers>},
        {DAT_SETUPMEMXFER, &DataSource::transfer<&ImageTransfers::setup_memory_transfer>},
        {DAT_SETUPFILEXFER, &DataSource::transfer<&ImageTransfers::setup_file_transfer>},
        {DAT_XFERGROUP, &DataSource::xfer_group},
    };
    static constexpr Triplet IMAGE_TRIPLETS[] = {
        {DAT_IMAGEINFO, &DataSource::transfer<&ImageTransfers::image_info>},
        {DAT_IMAGELAYOUT, &DataSource::transfer<&ImageTransfers::image_layout>},
        {DAT_IMAGEMEMXFER, &DataSource::transfer<&ImageTransfers::memory_transfer>},
        {DAT_IMAGENATIVEXFER, &DataSource::transfer<&ImageTransfers::native_transfer>},
        {DAT_IMAGEFILEXFER, &DataSource::transfer<&ImageTransfers::file_transfer>},
        {DAT_PALETTE8, &DataSource::transfer<&ImageTransfers::palette8>},
        {DAT_GRAYRESPONSE, &DataSource::transfer<&ImageTransfers::gray_response>},
        {DAT_RGBRESPONSE, &DataSource::transfer<&ImageTransfers::rgb_response>},
        {DAT_CIECOLOR, &DataSource::transfer<&ImageTransfers::cie_color>},
        {DAT_JPEGCOMPRESSION, &DataSource::transfer<&ImageTransfers::jpeg_compression>},
    };
    const auto search = [dat](const auto& table) -> Handler {
        for (const Triplet& row : table) {
            if (row.dat == dat) return row.handler;
        }
        return nullptr;
    };
    if (dg == DG_CONTROL) return search(CONTROL_TRIPLETS);
    if (dg == DG_IMAGE) return search(IMAGE_TRIPLETS);
    return nullptr;
}

TW_UINT16 DataSource::entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                            TW_MEMREF data) {
    // A call without an origin is the source manager's own: it reads the identity that way each
    // time it loads the library (to list the sources, and again before MSG_OPENDS), and unloads
    // the library if the answer is not TWRC_SUCCESS. That is all it may do without an origin;
    // nothing else is dispatched for it, and the application's condition code stays as it is.
    if (!origin) {
        if (dg != DG_CONTROL || dat != DAT_IDENTITY || msg != MSG_GET || !data) return TWRC_FAILURE;
        std::lock_guard lock(mutex_);
        write_struct(data, source_identity_);
        return TWRC_SUCCESS;
    }
    // The caller's identity is a fresh copy on every call: read it now, keep nothing of it.
    Call call{read_struct<TW_IDENTITY>(origin), dg, dat, msg, data, {}};

    if (msg == MSG_PROCESSEVENT) {
        bool enabled = false;
        {
            std::lock_guard lock(mutex_);
            // Another application's call is not dispatched and changes nothing.
            if (app_identity_.Id != 0 && call.origin.Id != app_identity_.Id) return TWRC_FAILURE;
            enabled = source_state_ >= 5;
        }
        // The condition code is not touched. The application's events are never the panel's
        // here, but TWMessage says so plainly for applications that read it whatever the answer.
        void* event = nullptr;
        if (data) {
            event = read_struct<TW_EVENT>(data).pEvent;
            write_struct(static_cast<std::uint8_t*>(data) + offsetof(TW_EVENT, TWMessage),
                         MSG_NULL);
        }
        if (enabled && front_ && front_->process_event(event)) return TWRC_DSEVENT;
        return TWRC_NOTDSEVENT;
    }

    TW_UINT16 rc = TWRC_FAILURE;
    {
        std::lock_guard lock(mutex_);
        if (app_identity_.Id != 0 && call.origin.Id != app_identity_.Id) return TWRC_FAILURE;
        if (!(dg == DG_CONTROL && dat == DAT_STATUS)) condition_code_ = TWCC_SUCCESS;
        const Handler handler = find_handler(dg, dat);
        const TwainResult result = handler ? (this->*handler)(call) : failed(TWCC_BADPROTOCOL);
        condition_code_ = result.cc;
        rc = result.rc;
    }
    return finish(call, rc);
}

TW_UINT16 DataSource::finish(Call& call, TW_UINT16 rc) {
    switch (call.effects.front) {
        case CallEffects::Front::ENABLE: {
            ScanFront* f = front();
            if (!f || !f->enable(call.effects.enable)) {
                std::lock_guard lock(mutex_);
                if (source_state_ == 5) source_state_ = 4;
                condition_code_ = TWCC_LOWMEMORY;
                rc = TWRC_FAILURE;
            }
            break;
        }
        case CallEffects::Front::DISABLE:
            if (front_) front_->disable();
            break;
        case CallEffects::Front::RELEASE:
            if (front_) front_->scan_released();
            break;
        case CallEffects::Front::NONE:
            break;
    }
    for (const SourceBox& box : call.effects.boxes) boxes_->show(box);
    return rc;
}

ScanFront* DataSource::front() {
    if (!front_ && options_.front_factory) front_ = options_.front_factory(*this, *boxes_);
    return front_.get();
}

template <TwainResult (ImageTransfers::*operation)(TransferCall&)>
TwainResult DataSource::transfer(Call& call) {
    TransferCall t{call.msg, call.data, source_state_, capabilities_, call.effects, parent_window_};
    return (transfers_.*operation)(t);
}

// --- DG_CONTROL handlers of the state machine ---------------------------------------------------

TwainResult DataSource::identity(Call& call) {
    switch (call.msg) {
        case MSG_GET:
            if (!call.data) return failed(TWCC_BADVALUE);
            write_struct(call.data, source_identity_);
            return succeeded();
        case MSG_OPENDS: {
            std::error_code ignored;
            std::filesystem::remove(trace_file(options_.temp_folder), ignored);
            if (source_state_ != 3) return failed(TWCC_SEQERROR);
            if (!call.data) return failed(TWCC_BADVALUE);
            app_identity_ = call.origin;
            // The source manager's copy of our identity, with the Id it assigned.
            source_identity_ = read_struct<TW_IDENTITY>(call.data);
            source_state_ = 4;
            capabilities_.fill_table();
            return succeeded();
        }
        case MSG_CLOSEDS: {
            if (source_state_ < 4 || source_state_ > 7) return failed(TWCC_SEQERROR);
            // The source manager unloads the library after MSG_CLOSEDS: an enabled front goes
            // first, as MSG_DISABLEDS would have taken it.
            if (source_state_ >= 5) {
                transfers_.drop_scan();
                call.effects.front = CallEffects::Front::DISABLE;
            }
            app_identity_.Id = 0;
            source_state_ = 3;
            capabilities_.clear_table();
            return succeeded();
        }
        default:
            call.effects.box(CAPTION_TWN00001, TEXT_TWN00001, parent_window_);
            return failed(TWCC_BADPROTOCOL);
    }
}

TwainResult DataSource::user_interface(Call& call) {
    switch (call.msg) {
        case MSG_ENABLEDS: {
            if (source_state_ != 4) return failed(TWCC_SEQERROR);
            if (!call.data) return failed(TWCC_BADVALUE);
            const auto ui = read_struct<TW_USERINTERFACE>(call.data);
            parent_window_ = ui.hParent;
            // Enabled before the front starts, so that a still it delivers at once is taken.
            // ModalUI is not looked at: the panel is always modeless.
            source_state_ = 5;
            call.effects.front = CallEffects::Front::ENABLE;
            call.effects.enable = {ui.ShowUI != 0, ui.hParent};
            return succeeded();
        }
        case MSG_DISABLEDS:
            if (source_state_ < 5 || source_state_ > 7) return failed(TWCC_SEQERROR);
            transfers_.drop_scan();
            source_state_ = 4;
            call.effects.front = CallEffects::Front::DISABLE;
            return succeeded();
        default:
            return failed(TWCC_BADPROTOCOL);
    }
}

TwainResult DataSource::capability(Call& call) {
    // The protocol that decides TWCC_BADCAP is the open application's, else the caller's.
    const TW_IDENTITY& app = app_identity_.Id != 0 ? app_identity_ : call.origin;
    return capability_call(capabilities_, call.msg, call.data, app, transfers_.pending_count(),
                           allocator_);
}

TwainResult DataSource::status(Call& call) {
    if (call.msg != MSG_GET) return failed(TWCC_BADPROTOCOL);
    if (!call.data) return failed(TWCC_BADVALUE);
    write_struct(call.data, TW_STATUS{condition_code_, 0});
    return succeeded();  // the code has been read: back to TWCC_SUCCESS
}

TwainResult DataSource::xfer_group(Call& call) {
    if (source_state_ < 4 || source_state_ > 6) return failed(TWCC_SEQERROR);
    switch (call.msg) {
        case MSG_GET:
        case MSG_GETCURRENT:
        case MSG_GETDEFAULT:
        case MSG_RESET: {
            if (!call.data) return failed(TWCC_BADVALUE);
            const auto group = read_struct<TW_UINT32>(call.data);
            write_struct(call.data, (group & 0xFFFF0000u) | DG_IMAGE);
            return succeeded();
        }
        case MSG_SET:
            return succeeded();
        default:
            return failed(TWCC_BADPROTOCOL);
    }
}

// --- The front's side -------------------------------------------------------------------------

bool DataSource::deliver_scan(std::shared_ptr<const ScanPicture> still) {
    if (!still || !still->complete()) return false;
    TW_IDENTITY source{};
    TW_IDENTITY app{};
    {
        std::lock_guard lock(mutex_);
        if (source_state_ < 5 || source_state_ > 7) return false;
        if (!transfers_.take_scan(std::move(still))) return false;
        capabilities_.apply_scan_settings();
        source_state_ = 6;
        source = source_identity_;
        app = app_identity_;
    }
    source_manager_->notify(source, app, MSG_XFERREADY);
    return true;
}

void DataSource::request_close() {
    TW_IDENTITY source{};
    TW_IDENTITY app{};
    {
        std::lock_guard lock(mutex_);
        if (app_identity_.Id == 0) return;
        source = source_identity_;
        app = app_identity_;
    }
    source_manager_->notify(source, app, MSG_CLOSEDSREQ);
}

bool DataSource::scan_idle() const {
    return transfers_.scan_idle();
}

// --- For tests -----------------------------------------------------------------------------------

TW_UINT32 DataSource::source_state() const {
    std::lock_guard lock(mutex_);
    return source_state_;
}

TW_UINT16 DataSource::condition_code() const {
    std::lock_guard lock(mutex_);
    return condition_code_;
}

TW_IDENTITY DataSource::source_identity() const {
    std::lock_guard lock(mutex_);
    return source_identity_;
}

TW_IDENTITY DataSource::app_identity() const {
    std::lock_guard lock(mutex_);
    return app_identity_;
}

std::int32_t DataSource::pending_count() const {
    std::lock_guard lock(mutex_);
    return transfers_.pending_count();
}

void DataSource::with_capabilities(const std::function<void(CapabilityStore&)>& f) {
    std::lock_guard lock(mutex_);
    f(capabilities_);
}

void DataSource::with_transfers(const std::function<void(const ImageTransfers&)>& f) const {
    std::lock_guard lock(mutex_);
    f(transfers_);
}

}  // namespace qvx::twain
