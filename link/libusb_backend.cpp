#include "link/libusb_backend.h"

#include "link/libusb_kit.h"
#include "link/usb_id_list.h"

namespace qvx::link {

std::unique_ptr<UsbKit> make_usb_camera_kit(std::string_view, std::string*) {
    // A malformed id list is not refused here: the kit's open() fails naming it, as a camera
    // that is not there would.
    return make_libusb_kit(usb_id_list_from_environment());
}

}  // namespace qvx::link
