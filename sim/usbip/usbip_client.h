#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/usbip/usbip_protocol.h"

// The importing side of USB/IP: the handshake that the usbip tool makes, and handing the
// connection to the kernel's vhci-hcd driver through sysfs. Used by qvx-usbip-attach inside the
// test guest (so that the guest needs no usbip tool) and by the tests of the server.
namespace qvx::usbip {

inline constexpr const char* VHCI_SYSFS = "/sys/devices/platform/vhci_hcd.0";

// Sends OP_REQ_DEVLIST on a fresh connection and reads the reply.
std::optional<std::vector<ExportedDevice>> request_device_list(int fd, std::string* error);
// Sends OP_REQ_IMPORT for `busid`. On success the connection now carries the device's URB
// traffic. `status` (if given) receives the reply's status.
std::optional<DeviceInfo> request_import(int fd, const std::string& busid, std::uint32_t* status,
                                         std::string* error);

// One line of vhci-hcd's status file.
struct VhciPort {
    std::string hub;  // "hs" (high and full speed) or "ss"
    int port = 0;
    int state = 0;  // 4: free (VDEV_ST_NULL), 6: in use
    bool operator==(const VhciPort&) const = default;
};
inline constexpr int VHCI_PORT_FREE = 4;

std::vector<VhciPort> parse_vhci_status(const std::string& text);
// The first free port of the hub that takes a device of `speed`; -1 when none is free.
int free_vhci_port(const std::vector<VhciPort>& ports, UsbSpeed speed);

// Hands the imported connection to vhci-hcd: the kernel takes its own reference to the
// socket, so the caller may close `fd` afterwards. Returns the port used, or -1 with a reason.
int vhci_attach(int fd, const DeviceInfo& device, std::string* error,
                const std::string& sysfs = VHCI_SYSFS);
// Unplugs the device on `port`: the kernel closes its connection.
bool vhci_detach(int port, std::string* error, const std::string& sysfs = VHCI_SYSFS);

}  // namespace qvx::usbip
