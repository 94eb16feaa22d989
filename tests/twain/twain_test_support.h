#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/twain/packed_value.h"
#include "tests/twain/stand_in_dsm.h"
#include "twain/box_presenter.h"
#include "twain/data_source.h"
#include "twain/headless_scan_front.h"
#include "twain/twain_types.h"

namespace qvx::twain::testing {

// The build's template bitmaps (beside the library) and the stand-in source manager.
inline const std::filesystem::path TEMPLATE_DIR = QVX_TWAIN_TEMPLATE_DIR;
inline const std::string STAND_IN_DSM = QVX_TWAIN_STAND_IN_DSM;
// The simulated camera: ready at the first poll.
inline constexpr const char* SIM_CAMERA = "sim:busy=0";
// Notifications come from the front's thread; this is how long a test waits for one (real
// time). It only bounds a failing test.
inline constexpr int NOTIFY_WAIT_MS = 20'000;

// A folder of its own for one test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qvx-twain-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Records the boxes the source shows and closes each at once. Thread-safe.
class RecordingBoxes : public BoxPresenter {
  public:
    void show(const SourceBox& box) override {
        std::lock_guard lock(mutex_);
        boxes_.push_back(box);
    }
    std::vector<SourceBox> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::vector<std::string> captions() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& b : boxes_) out.push_back(b.caption);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<SourceBox> boxes_;
};

inline TW_IDENTITY make_app_identity(TW_UINT32 id, TW_UINT16 protocol_minor = 6) {
    TW_IDENTITY app{};
    app.Id = id;
    app.Version.MajorNum = 3;
    app.ProtocolMajor = 1;
    app.ProtocolMinor = protocol_minor;
    app.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(app.ProductName, "Test Host");
    return app;
}

// The Id the source manager gives the source at MSG_OPENDS.
inline constexpr TW_UINT32 SOURCE_ID = 42;
inline constexpr TW_UINT32 APP_ID = 7;

// The notifications the stand-in source manager received with `msg`.
inline int notifications_of(TW_UINT16 msg) {
    int n = 0;
    for (int i = 0; i < stand_in_dsm_count(); ++i) {
        StandInNotification note{};
        if (stand_in_dsm_get(i, &note) && note.msg == msg) ++n;
    }
    return n;
}

// One load of the data source as the library makes it, with the headless front on the
// simulated camera and the stand-in source manager, played by a test as source manager and
// application.
class Source {
  public:
    struct Setup {
        std::string camera = SIM_CAMERA;
        link::ViewMode view = link::VIEW_HALF;
        TW_UINT16 protocol_minor = 6;
        std::filesystem::path template_folder = TEMPLATE_DIR;
        HandleAllocator* allocator = nullptr;
        bool with_front = true;
    };

    Source() : Source(Setup{}) {}
    explicit Source(Setup setup) : app_(make_app_identity(APP_ID, setup.protocol_minor)) {
        stand_in_dsm_reset();
        DataSourceOptions options;
        options.template_folder = setup.template_folder;
        options.temp_folder = temp_.path();
        options.source_manager = std::make_unique<DsmLibraryLink>(STAND_IN_DSM);
        auto boxes = std::make_unique<RecordingBoxes>();
        boxes_ = boxes.get();
        options.boxes = std::move(boxes);
        options.allocator = setup.allocator;
        if (setup.with_front) {
            HeadlessFrontOptions front;
            front.camera = setup.camera;
            front.view = setup.view;
            front.lock_name = "qvx-twain-test-" + std::to_string(::getpid());
            options.front_factory = [front](ScanSink& sink, BoxPresenter& presenter) {
                return std::make_unique<HeadlessScanFront>(sink, presenter, front);
            };
        }
        source_ = std::make_unique<DataSource>(std::move(options));
    }
    ~Source() { stand_in_dsm_reset(); }

    DataSource& ds() { return *source_; }
    RecordingBoxes& boxes() { return *boxes_; }
    const std::filesystem::path& temp() const { return temp_.path(); }
    TW_IDENTITY& app() { return app_; }

    // A call as the application makes it: its identity as a fresh copy, scribbled over after
    // the call so that a source that kept the pointer would see garbage.
    TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        return call_as(app_, dg, dat, msg, data);
    }
    TW_UINT16 call_as(const TW_IDENTITY& who, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                      void* data) {
        auto origin = std::make_unique<TW_IDENTITY>(who);
        const TW_UINT16 rc = source_->entry(origin.get(), dg, dat, msg, data);
        std::memset(origin.get(), 0xA5, sizeof(TW_IDENTITY));
        return rc;
    }
    // DAT_STATUS / MSG_GET: the condition code it reports.
    TW_UINT16 status() {
        TW_STATUS status{0xFFFF, 0xFFFF};
        const TW_UINT16 rc = call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        EXPECT_EQ(rc, TWRC_SUCCESS);
        EXPECT_EQ(status.Reserved, 0);
        return status.ConditionCode;
    }

    TW_UINT16 open() {
        TW_IDENTITY assigned = make_source_identity_from_manager();
        return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned);
    }
    TW_UINT16 close() {
        TW_IDENTITY id{};
        return call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    }
    TW_UINT16 enable(bool show_ui = false) {
        TW_USERINTERFACE ui{static_cast<TW_BOOL>(show_ui ? 1 : 0), 0, nullptr};
        return call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 disable() {
        TW_USERINTERFACE ui{0, 0, nullptr};
        return call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    // Waits until the source has sent `count` notifications of `msg` in all.
    static bool wait_for(TW_UINT16 msg, int count = 1) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(NOTIFY_WAIT_MS);
        while (notifications_of(msg) < count && std::chrono::steady_clock::now() < deadline) {
            stand_in_dsm_wait(stand_in_dsm_count() + 1, 100);
        }
        return notifications_of(msg) >= count;
    }
    bool wait_xfer_ready(int count = 1) { return wait_for(MSG_XFERREADY, count); }
    bool wait_close_request() { return wait_for(MSG_CLOSEDSREQ); }
    TW_UINT16 pending(TW_UINT16 msg, TW_UINT16* count = nullptr) {
        TW_PENDINGXFERS p{0x5555, 0};
        const TW_UINT16 rc = call(DG_CONTROL, DAT_PENDINGXFERS, msg, &p);
        if (count) *count = p.Count;
        return rc;
    }
    // A native transfer; the handle the application would get (freed by the caller).
    TW_UINT16 native(TW_HANDLE* handle) {
        *handle = reinterpret_cast<TW_HANDLE>(0x1);
        return call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, handle);
    }

    // Brings a fresh source into `state`, the way an application gets there: 4 open, 6 enabled
    // without a user interface and the still delivered, 7 after a native transfer, 5 after a
    // reset of the pending transfers in state 6.
    void reach(TW_UINT32 state) {
        if (state == 3) return;
        ASSERT_EQ(open(), TWRC_SUCCESS);
        if (state == 4) return;
        ASSERT_EQ(enable(false), TWRC_SUCCESS);
        ASSERT_TRUE(wait_xfer_ready()) << "no MSG_XFERREADY from the simulated camera";
        ASSERT_EQ(source_->source_state(), 6u);
        if (state == 5) {
            ASSERT_EQ(pending(MSG_RESET), TWRC_SUCCESS);
        } else if (state == 7) {
            TW_HANDLE handle = nullptr;
            ASSERT_EQ(native(&handle), TWRC_XFERDONE);
            std::free(handle);
        }
        ASSERT_EQ(source_->source_state(), state);
        boxes_->clear();
    }

  private:
    static TW_IDENTITY make_source_identity_from_manager() {
        TW_IDENTITY id{};
        id.Id = SOURCE_ID;
        id.ProtocolMajor = 1;
        id.ProtocolMinor = 6;
        id.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(id.ProductName, "QVX TWAIN Data Source");
        return id;
    }

    TempFolder temp_;
    TW_IDENTITY app_;
    RecordingBoxes* boxes_ = nullptr;
    std::unique_ptr<DataSource> source_;
};

}  // namespace qvx::twain::testing
