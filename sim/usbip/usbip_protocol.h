#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The USB/IP wire format, as the Linux kernel's vhci-hcd and usbip-host drivers and the usbip
// tool speak it: the operation messages of the import handshake and the 48-byte headers of the
// URB traffic that follows on the same connection. Every field is big-endian; the 8 setup bytes
// of a control request travel as they do on the bus.
namespace qvx::usbip {

inline constexpr std::uint16_t USBIP_VERSION = 0x0111;
inline constexpr std::uint16_t USBIP_DEFAULT_PORT = 3240;

// Operation codes of the handshake (requests have bit 15 set).
inline constexpr std::uint16_t OP_REQ_DEVLIST = 0x8005;
inline constexpr std::uint16_t OP_REP_DEVLIST = 0x0005;
inline constexpr std::uint16_t OP_REQ_IMPORT = 0x8003;
inline constexpr std::uint16_t OP_REP_IMPORT = 0x0003;

// Status of an operation reply (usbip's ST_ codes).
inline constexpr std::uint32_t OP_STATUS_OK = 0;
inline constexpr std::uint32_t OP_STATUS_NA = 1;
inline constexpr std::uint32_t OP_STATUS_DEV_BUSY = 2;
inline constexpr std::uint32_t OP_STATUS_DEV_ERR = 3;
inline constexpr std::uint32_t OP_STATUS_NODEV = 4;
inline constexpr std::uint32_t OP_STATUS_ERROR = 5;

// Commands of the URB traffic.
inline constexpr std::uint32_t USBIP_CMD_SUBMIT = 1;
inline constexpr std::uint32_t USBIP_CMD_UNLINK = 2;
inline constexpr std::uint32_t USBIP_RET_SUBMIT = 3;
inline constexpr std::uint32_t USBIP_RET_UNLINK = 4;

inline constexpr std::uint32_t USBIP_DIR_OUT = 0;
inline constexpr std::uint32_t USBIP_DIR_IN = 1;

// number_of_packets of a transfer that is not isochronous.
inline constexpr std::uint32_t USBIP_NOT_ISO = 0xFFFF'FFFF;

inline constexpr std::size_t OP_HEADER_BYTES = 8;
inline constexpr std::size_t USBIP_BUSID_BYTES = 32;
inline constexpr std::size_t USBIP_PATH_BYTES = 256;
inline constexpr std::size_t USBIP_DEVICE_BYTES = 312;
inline constexpr std::size_t USBIP_INTERFACE_BYTES = 4;
inline constexpr std::size_t USBIP_HEADER_BYTES = 48;

// Linux errno values as URB status (negative on the wire).
inline constexpr std::int32_t URB_OK = 0;
inline constexpr std::int32_t URB_ENOENT = -2;
inline constexpr std::int32_t URB_EPIPE = -32;  // stall
inline constexpr std::int32_t URB_EOVERFLOW = -75;
inline constexpr std::int32_t URB_ECONNRESET = -104;  // unlinked
inline constexpr std::int32_t URB_ESHUTDOWN = -108;

// The kernel's enum usb_device_speed.
enum class UsbSpeed : std::uint32_t {
    UNKNOWN = 0,
    LOW = 1,
    FULL = 2,
    HIGH = 3,
    WIRELESS = 4,
    SUPER = 5
};

struct OpHeader {
    std::uint16_t version = USBIP_VERSION;
    std::uint16_t code = 0;
    std::uint32_t status = OP_STATUS_OK;
    bool operator==(const OpHeader&) const = default;
};

// struct usbip_usb_device: one exported device as the handshake describes it.
struct DeviceInfo {
    std::string path;   // at most 255 bytes
    std::string busid;  // at most 31 bytes
    std::uint32_t busnum = 0;
    std::uint32_t devnum = 0;
    UsbSpeed speed = UsbSpeed::UNKNOWN;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t bcd_device = 0;
    std::uint8_t device_class = 0;
    std::uint8_t device_subclass = 0;
    std::uint8_t device_protocol = 0;
    std::uint8_t configuration_value = 0;
    std::uint8_t num_configurations = 0;
    std::uint8_t num_interfaces = 0;
    bool operator==(const DeviceInfo&) const = default;

    // What the URB headers carry as devid: (busnum << 16) | devnum.
    std::uint32_t devid() const { return (busnum << 16) | (devnum & 0xFFFF); }
};

// struct usbip_usb_interface: listed after each device in OP_REP_DEVLIST.
struct InterfaceInfo {
    std::uint8_t interface_class = 0;
    std::uint8_t interface_subclass = 0;
    std::uint8_t interface_protocol = 0;
    bool operator==(const InterfaceInfo&) const = default;
};

struct ExportedDevice {
    DeviceInfo device;
    std::vector<InterfaceInfo> interfaces;
    bool operator==(const ExportedDevice&) const = default;
};

// The fields common to the four URB headers.
struct BasicHeader {
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = USBIP_DIR_OUT;
    std::uint32_t ep = 0;  // endpoint number, without the direction bit
    bool operator==(const BasicHeader&) const = default;
};

struct SubmitCommand {
    BasicHeader basic;  // command USBIP_CMD_SUBMIT
    std::uint32_t transfer_flags = 0;
    std::uint32_t transfer_buffer_length = 0;
    std::uint32_t start_frame = 0;
    std::uint32_t number_of_packets = USBIP_NOT_ISO;
    std::uint32_t interval = 0;
    std::array<std::uint8_t, 8> setup{};
    bool operator==(const SubmitCommand&) const = default;

    bool is_in() const { return basic.direction == USBIP_DIR_IN; }
    // Isochronous packet descriptors follow the data (0 and USBIP_NOT_ISO both mean none).
    bool is_iso() const { return number_of_packets != 0 && number_of_packets != USBIP_NOT_ISO; }
};

struct SubmitReply {
    BasicHeader basic;  // command USBIP_RET_SUBMIT; devid, direction and ep 0
    std::int32_t status = URB_OK;
    std::uint32_t actual_length = 0;
    std::uint32_t start_frame = 0;
    std::uint32_t number_of_packets = USBIP_NOT_ISO;
    std::uint32_t error_count = 0;
    bool operator==(const SubmitReply&) const = default;
};

struct UnlinkCommand {
    BasicHeader basic;  // command USBIP_CMD_UNLINK
    std::uint32_t unlink_seqnum = 0;
    bool operator==(const UnlinkCommand&) const = default;
};

struct UnlinkReply {
    BasicHeader basic;  // command USBIP_RET_UNLINK
    std::int32_t status = URB_OK;
    bool operator==(const UnlinkReply&) const = default;
};

using UrbHeader = std::variant<SubmitCommand, SubmitReply, UnlinkCommand, UnlinkReply>;
using HeaderBytes = std::array<std::uint8_t, USBIP_HEADER_BYTES>;

// --- Operation messages ----------------------------------------------------------------------
std::array<std::uint8_t, OP_HEADER_BYTES> encode_op_header(const OpHeader& header);
OpHeader decode_op_header(std::span<const std::uint8_t, OP_HEADER_BYTES> bytes);

std::array<std::uint8_t, USBIP_DEVICE_BYTES> encode_device(const DeviceInfo& device);
DeviceInfo decode_device(std::span<const std::uint8_t, USBIP_DEVICE_BYTES> bytes);

// A whole OP_REQ_IMPORT (header and busid).
std::vector<std::uint8_t> encode_import_request(const std::string& busid);
// The busid field: the text up to the first zero byte.
std::string decode_busid(std::span<const std::uint8_t, USBIP_BUSID_BYTES> bytes);

// A whole OP_REP_IMPORT: the header, and the device only when `device` is given (status OK).
std::vector<std::uint8_t> encode_import_reply(std::uint32_t status, const DeviceInfo* device);
// A whole OP_REP_DEVLIST.
std::vector<std::uint8_t> encode_devlist_reply(const std::vector<ExportedDevice>& devices);
// Reads an OP_REP_DEVLIST body (what follows its 8-byte header); nothing when it is cut short.
std::optional<std::vector<ExportedDevice>> decode_devlist_body(std::span<const std::uint8_t> body);

// --- URB headers ---------------------------------------------------------------------------
HeaderBytes encode_header(const UrbHeader& header);
// Nothing for a command code that is none of the four.
std::optional<UrbHeader> decode_header(std::span<const std::uint8_t, USBIP_HEADER_BYTES> bytes);

// The header of a reply: command and seqnum set, devid, direction and ep 0 as the protocol
// asks of a server.
SubmitReply make_submit_reply(std::uint32_t seqnum, std::int32_t status,
                              std::uint32_t actual_length);
UnlinkReply make_unlink_reply(std::uint32_t seqnum, std::int32_t status);

}  // namespace qvx::usbip
