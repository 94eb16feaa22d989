#pragma once

#include <string>

#include "twain/twain_types.h"

namespace qvx::twain {

// The two notifications the source sends the application through the source manager:
// DSM_Entry(source identity, application identity, DG_CONTROL, DAT_NULL, MSG_XFERREADY or
// MSG_CLOSEDSREQ, no data). The source manager calls the application's callback on the calling
// thread before it returns, so notify() blocks for as long as the application takes; the data
// source never holds its lock while calling it.
class SourceManagerLink {
  public:
    virtual ~SourceManagerLink() = default;
    virtual void notify(const TW_IDENTITY& source, const TW_IDENTITY& app, TW_UINT16 msg) = 0;
};

// The soname of the Linux source manager.
inline constexpr const char* DEFAULT_SOURCE_MANAGER = "libtwaindsm.so.2";

// The source manager library: QVX_TWAIN_DSM when set (a name or a path), else the soname.
std::string source_manager_library();

// Finds DSM_Entry for every notification: the copy of the library the application has already
// loaded (dlopen with RTLD_NOLOAD), else a fresh load of it; unloads it again afterwards. A
// library or entry that cannot be found means the notification is silently not sent.
class DsmLibraryLink : public SourceManagerLink {
  public:
    explicit DsmLibraryLink(std::string library = source_manager_library())
        : library_(std::move(library)) {}
    void notify(const TW_IDENTITY& source, const TW_IDENTITY& app, TW_UINT16 msg) override;

  private:
    std::string library_;
};

}  // namespace qvx::twain
