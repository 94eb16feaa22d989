// The camera choice as a user writes it (QVX_CAMERA, the camera tool's --camera): "usb" or
// "sim:OPTIONS", through camera_choice() and make_camera_kit(). A kit is made and dropped, never
// opened (no device is touched); a refused choice says why. The USB id list that the usb kit
// reads comes from QVX_USB_ID, which the fuzz test leaves unset (usb_id_list_fuzz covers it).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backends/camera_backends.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::unsetenv("QVX_CAMERA");
    ::unsetenv("QVX_USB_ID");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view setting(reinterpret_cast<const char*>(data), size);
    const std::string choice = qvx::backends::camera_choice(setting);
    check(setting.empty() ? choice == "usb" : choice == setting);
    std::string error;
    const auto kit = qvx::backends::make_camera_kit(choice, &error);
    check(kit != nullptr || !error.empty());
    return 0;
}
