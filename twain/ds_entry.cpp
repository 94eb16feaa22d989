// The data source library's only export, DS_Entry, and the DataSource of each load of the
// library. The source manager loads and unloads the library several times in one application
// (to read the identity, then for each MSG_OPENDS; it unloads at MSG_CLOSEDS); each load starts
// from state 3 with the capabilities at their initial values, and unloading ends the front's
// threads through the DataSource's destructor.
//
// Once the view panel has started a GUI thread of its own (in an application without Qt), that
// thread and its application object stay for the life of the process (panel_gui.h), and so must
// the code they run: the library keeps itself loaded from then on. The source manager's unload
// at MSG_CLOSEDS then leaves it in memory, and the DataSource it would have taken with it is
// replaced at the next call instead, so that the next MSG_OPENDS still finds a fresh library.
// The GUI thread must end before the process's exit takes Qt's own objects apart, so the library
// has an exit handler of its own, registered again at every MSG_ENABLEDS and MSG_DISABLEDS
// (handlers run last registered first): a panel still up goes, then the GUI thread.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "twain/data_source.h"
#include "twain/panel_scan_front.h"
#include "twain/qt_source_boxes.h"

using qvx::twain::TW_IDENTITY;
using qvx::twain::TW_MEMREF;
using qvx::twain::TW_UINT16;
using qvx::twain::TW_UINT32;

// The source manager looks the entry up by name; the version script keeps it the only export.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin,
                                                                     TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data);

namespace {

// The file of this library: the template bitmaps lie beside it.
std::filesystem::path library_file() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DS_Entry), &info) != 0 && info.dli_fname) {
        return info.dli_fname;
    }
    return {};
}

class Library {
  public:
    Library() : gui_(std::make_shared<qvx::twain::PanelGuiSlot>([this] { stay_loaded(); })) {}

    // The data source of this load; a fresh one when the last one's life ended.
    qvx::twain::DataSource& source() {
        std::lock_guard lock(mutex_);
        if (ended_) {
            source_.reset();
            ended_ = false;
        }
        if (!source_) source_ = std::make_unique<qvx::twain::DataSource>(options());
        return *source_;
    }

    // After each call: a successful MSG_CLOSEDS ends the library's life, when the source manager's
    // unload cannot.
    void called(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT16 rc) {
        if (!resident_.load() || rc != qvx::twain::TWRC_SUCCESS || dg != qvx::twain::DG_CONTROL) {
            return;
        }
        if (dat == qvx::twain::DAT_USERINTERFACE) {
            // Registered again now, the end of the process comes here before it takes apart what
            // Qt has made for the panels so far.
            std::atexit(&Library::process_ends);
        }
        if (dat != qvx::twain::DAT_IDENTITY || msg != qvx::twain::MSG_CLOSEDS) return;
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

    // The process's exit, before it destroys Qt's own objects: a panel still up goes (with the
    // data source), then the GUI thread. Once; an exit handler.
    static void process_ends();

  private:
    qvx::twain::DataSourceOptions options() {
        qvx::twain::DataSourceOptions options;
        options.template_folder = library_file().parent_path();
        // The view panel's GUI, shared by the panel and the source's own message boxes.
        options.boxes = std::make_unique<qvx::twain::QtSourceBoxes>(gui_);
        options.front_factory = [gui = gui_](qvx::twain::ScanSink& sink,
                                             qvx::twain::BoxPresenter& boxes) {
            qvx::twain::PanelFrontOptions front;
            front.gui = gui;
            return std::make_unique<qvx::twain::PanelScanFront>(sink, boxes, std::move(front));
        };
        return options;
    }

    void stay_loaded() {
        // A reference of our own that is never given back, taken the way dlopen keeps a library
        // for good.
        const std::filesystem::path file = library_file();
        if (!file.empty()) (void)dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        resident_.store(true);
        std::atexit(&Library::process_ends);
    }

    void end_for_good() {
        if (ending_.exchange(true)) return;
        std::unique_ptr<qvx::twain::DataSource> source;
        {
            std::lock_guard lock(mutex_);
            source = std::move(source_);
        }
        source.reset();
        gui_->end_of_process();
    }

    // Declared first: it ends last, after the data source has let go of its panel.
    std::shared_ptr<qvx::twain::PanelGuiSlot> gui_;
    std::atomic<bool> resident_{false};
    std::atomic<bool> ending_{false};
    std::mutex mutex_;
    bool ended_ = false;
    std::unique_ptr<qvx::twain::DataSource> source_;
};

Library& library() {
    static Library instance;
    return instance;
}

void Library::process_ends() {
    library().end_for_good();
}

}  // namespace

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                              TW_MEMREF data) {
    // Nothing may unwind into the application, which may not even be written in C++.
    try {
        Library& lib = library();
        const TW_UINT16 rc = lib.source().entry(origin, dg, dat, msg, data);
        lib.called(dg, dat, msg, rc);
        return rc;
    } catch (...) {
        return qvx::twain::TWRC_FAILURE;
    }
}
