/*
 * Picks the source manager's library name and calls its entry point through a run-time lookup,
 * keeping no handle between notifications.
 */
#include "twain/source_manager.h"

#include <dlfcn.h>

#include <cstdlib>

namespace qvx::twain {

std::string source_manager_library() {
    // An empty variable counts as unset.
    if (const char* name = std::getenv("QVX_TWAIN_DSM"); name && *name) return name;
    return DEFAULT_SOURCE_MANAGER;
}

void DsmLibraryLink::notify(const TW_IDENTITY& source, const TW_IDENTITY& app, TW_UINT16 msg) {
    void* library = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) library = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    if (void* symbol = dlsym(library, "DSM_Entry")) {
        // The source manager gets copies: it has no business keeping the source's own records.
        TW_IDENTITY origin = source;
        TW_IDENTITY dest = app;
        const auto entry = reinterpret_cast<DsmEntryProc>(symbol);
        (void)entry(&origin, &dest, DG_CONTROL, DAT_NULL, msg, nullptr);
    }
    // A successful dlopen takes a reference even with RTLD_NOLOAD, so this one close balances
    // either path and leaves the application's copy loaded.
    dlclose(library);
}

}  // namespace qvx::twain
