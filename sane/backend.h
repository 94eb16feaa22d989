#pragma once

#include <sane/sane.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sane/camera_access.h"
#include "sane/device_config.h"
#include "sane/scanner.h"

// The backend's process-wide part: the session from sane_init() to sane_exit(), the device
// list and the open handles. The calls of the SANE API that take no handle land here.
namespace qvx::sane {

// SANE's name of each device (the dll loader shows them as "qvx:usb" and "qvx:sim").
inline constexpr const char* DEVICE_USB = "usb";
inline constexpr const char* DEVICE_SIM = "sim";
inline constexpr const char* DEVICE_VENDOR = "QVX";
inline constexpr const char* DEVICE_MODEL_USB = "USB document camera";
inline constexpr const char* DEVICE_MODEL_SIM = "document camera (simulated)";
inline constexpr const char* DEVICE_TYPE_USB = "video camera";
inline constexpr const char* DEVICE_TYPE_SIM = "virtual device";

// The version reported by sane_init: SANE 1.0, build 1.
inline constexpr int BACKEND_BUILD = 1;

class Backend {
  public:
    static Backend& instance();

    // Reads the configuration (qvx.conf and the environment) and the debug level.
    SANE_Status init(SANE_Int* version_code);
    // Closes every handle still open and lets go of the simulated cameras.
    void exit();
    // The cameras present now; the list stays valid until the next call or exit().
    SANE_Status get_devices(const SANE_Device*** list);
    // "" opens the first device present. INVAL for a name that is not ours or a camera that is
    // not there, DEVICE_BUSY while another program drives the camera, ACCESS_DENIED when the
    // user may not open it, IO_ERROR when it does not start.
    SANE_Status open(SANE_String_Const name, SANE_Handle* handle);
    void close(SANE_Handle handle);

  private:
    struct Entry {
        std::string name;
        const char* model;
        const char* type;
        CameraChoice choice;
    };
    // The devices the configuration offers (present or not).
    std::vector<Entry> offered_locked() const;

    mutable std::mutex mutex_;
    DeviceConfig config_;
    std::vector<std::string> names_;  // storage behind devices_
    std::vector<SANE_Device> devices_;
    std::vector<const SANE_Device*> device_list_;
    std::list<std::unique_ptr<Scanner>> open_;
};

}  // namespace qvx::sane
