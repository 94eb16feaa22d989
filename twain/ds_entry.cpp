// The data source library's only export, DS_Entry, and the one DataSource of each load of the
// library. The source manager loads and unloads the library several times in one application
// (to read the identity, then for each MSG_OPENDS; it unloads at MSG_CLOSEDS); each load starts
// from state 3 with the capabilities at their initial values, and unloading ends the front's
// threads through the DataSource's destructor.

#include <dlfcn.h>

#include <filesystem>
#include <memory>

#include "twain/data_source.h"
#include "twain/headless_scan_front.h"

using qvx::twain::TW_IDENTITY;
using qvx::twain::TW_MEMREF;
using qvx::twain::TW_UINT16;
using qvx::twain::TW_UINT32;

// The source manager looks the entry up by name; the version script keeps it the only export.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin,
                                                                     TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data);

namespace {

// The folder of this library file: the template bitmaps lie beside it.
std::filesystem::path library_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DS_Entry), &info) != 0 && info.dli_fname) {
        return std::filesystem::path(info.dli_fname).parent_path();
    }
    return {};
}

qvx::twain::DataSource& data_source() {
    static qvx::twain::DataSource source([] {
        qvx::twain::DataSourceOptions options;
        options.template_folder = library_folder();
        options.front_factory = [](qvx::twain::ScanSink& sink, qvx::twain::BoxPresenter& boxes) {
            return std::make_unique<qvx::twain::HeadlessScanFront>(sink, boxes);
        };
        return options;
    }());
    return source;
}

}  // namespace

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                              TW_MEMREF data) {
    // Nothing may unwind into the application, which may not even be written in C++.
    try {
        return data_source().entry(origin, dg, dat, msg, data);
    } catch (...) {
        return qvx::twain::TWRC_FAILURE;
    }
}
