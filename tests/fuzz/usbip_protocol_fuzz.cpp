// The USB/IP wire format as a client sends it and a server answers it: the first byte chooses the
// parser, the rest is its input. Whatever decodes must encode back to what it decoded.
//   0: an operation header    1: a device record    2: a device list body    3: a URB header
//   4: a bus id               5: vhci-hcd's status file    6: a --listen address

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "sim/usbip/socket_io.h"
#include "sim/usbip/usbip_client.h"
#include "sim/usbip/usbip_protocol.h"

namespace {

using namespace qvx::usbip;

void check(bool holds) {
    if (!holds) std::abort();
}

void op_header(std::span<const std::uint8_t> in) {
    if (in.size() < OP_HEADER_BYTES) return;
    const auto bytes = in.first<OP_HEADER_BYTES>();
    const OpHeader h = decode_op_header(bytes);
    const auto again = encode_op_header(h);
    check(std::equal(again.begin(), again.end(), bytes.begin()));
}

void device(std::span<const std::uint8_t> in) {
    if (in.size() < USBIP_DEVICE_BYTES) return;
    const auto bytes = in.first<USBIP_DEVICE_BYTES>();
    const DeviceInfo d = decode_device(bytes);
    check(d.path.size() <= USBIP_PATH_BYTES && d.busid.size() <= USBIP_BUSID_BYTES);
    DeviceInfo written = d;
    written.path = d.path.substr(0, USBIP_PATH_BYTES - 1);
    written.busid = d.busid.substr(0, USBIP_BUSID_BYTES - 1);
    check(decode_device(encode_device(d)) == written);
}

void devlist(std::span<const std::uint8_t> in) {
    const auto devices = decode_devlist_body(in);
    if (!devices) return;
    // The reply a server would send for them reads back the same.
    const auto reply = encode_devlist_reply(*devices);
    const auto again = decode_devlist_body(std::span(reply).subspan(OP_HEADER_BYTES));
    check(again.has_value() && again->size() == devices->size());
    for (std::size_t i = 0; i < devices->size(); ++i) {
        check((*again)[i].interfaces == (*devices)[i].interfaces);
        // A text field read without its zero byte is written back one byte shorter.
        check((*again)[i].device.busid ==
              (*devices)[i].device.busid.substr(0, USBIP_BUSID_BYTES - 1));
        check((*again)[i].device.path == (*devices)[i].device.path.substr(0, USBIP_PATH_BYTES - 1));
    }
}

void urb_header(std::span<const std::uint8_t> in) {
    if (in.size() < USBIP_HEADER_BYTES) return;
    const auto bytes = in.first<USBIP_HEADER_BYTES>();
    const auto h = decode_header(bytes);
    if (!h) return;
    const HeaderBytes again = encode_header(*h);
    check(decode_header(again) == h);
    // A submit has no padding: it encodes to the very bytes.
    if (std::holds_alternative<SubmitCommand>(*h))
        check(std::equal(again.begin(), again.end(), bytes.begin()));
}

void busid(std::span<const std::uint8_t> in) {
    if (in.size() < USBIP_BUSID_BYTES) return;
    const auto bytes = in.first<USBIP_BUSID_BYTES>();
    // A field without its zero byte reads whole (an unknown bus id); one we write keeps it.
    const std::string id = decode_busid(bytes);
    check(id.size() <= USBIP_BUSID_BYTES);
    if (id.size() == USBIP_BUSID_BYTES) return;
    const auto request = encode_import_request(id);
    check(decode_busid(std::span(request).subspan(OP_HEADER_BYTES).first<USBIP_BUSID_BYTES>()) ==
          id);
}

void vhci_status(std::span<const std::uint8_t> in) {
    const std::string text(in.begin(), in.end());
    const auto ports = parse_vhci_status(text);
    for (const UsbSpeed speed : {UsbSpeed::FULL, UsbSpeed::HIGH, UsbSpeed::SUPER}) {
        const int port = free_vhci_port(ports, speed);
        check(port >= -1);
    }
}

void listen_address(std::span<const std::uint8_t> in) {
    const std::string text(in.begin(), in.end());
    ListenAddress address;
    std::string error;
    if (!ListenAddress::parse(text, address, &error)) {
        check(!error.empty());
        return;
    }
    // What the server prints is an address it would take again.
    ListenAddress again;
    check(ListenAddress::parse(address.describe(), again, nullptr));
    check(again.kind == address.kind && again.port == address.port && again.path == address.path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            op_header(in);
            break;
        case 1:
            device(in);
            break;
        case 2:
            devlist(in);
            break;
        case 3:
            urb_header(in);
            break;
        case 4:
            busid(in);
            break;
        case 5:
            vhci_status(in);
            break;
        default:
            listen_address(in);
            break;
    }
    return 0;
}
