/*
 * Translates between structs and the byte layout of USB/IP, without doing any input or output
 * itself. The put and get helpers fix the byte order and the text fields, and the encoders and
 * decoders place them at fixed offsets, so each pair must be changed together. Handshake messages
 * are an operation header, followed by a body where there is one; URB messages are headers of one
 * fixed size in which the command number selects the meaning of the fields after the common part.
 */
#include "sim/usbip/usbip_protocol.h"

#include <algorithm>
#include <cstring>

namespace qvx::usbip {

namespace {

// Most significant byte first, whatever the host's own order: 258 (0x0102) becomes 01 02.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t get32(const std::uint8_t* p) {
    // Each byte is widened before the shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// A zero-terminated text in a fixed field; a text that does not fit is cut so that the last
// byte stays zero.
void put_text(std::uint8_t* p, std::size_t field, const std::string& text) {
    // Clears the whole field first, so that no stale bytes follow the text. In a field of 32
    // bytes, a text of 40 characters keeps its first 31. `field` must be at least 1.
    std::memset(p, 0, field);
    std::memcpy(p, text.data(), std::min(text.size(), field - 1));
}

std::string get_text(const std::uint8_t* p, std::size_t field) {
    // A field without a zero byte is taken whole, so the search never runs past its end.
    const auto* end = std::find(p, p + field, std::uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
}

// Five numbers of four bytes, which fill offsets 0x00 to 0x13; the fields of each command
// therefore start at 0x14.
void put_basic(std::uint8_t* p, const BasicHeader& b) {
    put32(p, b.command);
    put32(p + 4, b.seqnum);
    put32(p + 8, b.devid);
    put32(p + 12, b.direction);
    put32(p + 16, b.ep);
}

BasicHeader get_basic(const std::uint8_t* p) {
    // Relies on BasicHeader declaring its members in wire order.
    return {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
}

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::array<std::uint8_t, OP_HEADER_BYTES> encode_op_header(const OpHeader& header) {
    std::array<std::uint8_t, OP_HEADER_BYTES> out{};
    // Version at 0, code at 2, status at 4: eight bytes in all.
    put16(out.data(), header.version);
    put16(out.data() + 2, header.code);
    put32(out.data() + 4, header.status);
    return out;
}

OpHeader decode_op_header(std::span<const std::uint8_t, OP_HEADER_BYTES> bytes) {
    return {get16(bytes.data()), get16(bytes.data() + 2), get32(bytes.data() + 4)};
}

std::array<std::uint8_t, USBIP_DEVICE_BYTES> encode_device(const DeviceInfo& d) {
    std::array<std::uint8_t, USBIP_DEVICE_BYTES> out{};
    std::uint8_t* p = out.data();
    // The two text fields fill 0x000 to 0x11F, with the path in the first 256 bytes and the bus id
    // in the next 32. Numbers and single bytes follow without gaps, so a changed offset here needs
    // the same change in decode_device().
    put_text(p, USBIP_PATH_BYTES, d.path);
    put_text(p + 0x100, USBIP_BUSID_BYTES, d.busid);
    put32(p + 0x120, d.busnum);
    put32(p + 0x124, d.devnum);
    put32(p + 0x128, static_cast<std::uint32_t>(d.speed));
    put16(p + 0x12C, d.vendor);
    put16(p + 0x12E, d.product);
    put16(p + 0x130, d.bcd_device);
    p[0x132] = d.device_class;
    p[0x133] = d.device_subclass;
    p[0x134] = d.device_protocol;
    p[0x135] = d.configuration_value;
    p[0x136] = d.num_configurations;
    p[0x137] = d.num_interfaces;
    return out;
}

DeviceInfo decode_device(std::span<const std::uint8_t, USBIP_DEVICE_BYTES> bytes) {
    const std::uint8_t* p = bytes.data();
    DeviceInfo d;
    d.path = get_text(p, USBIP_PATH_BYTES);
    d.busid = get_text(p + 0x100, USBIP_BUSID_BYTES);
    d.busnum = get32(p + 0x120);
    d.devnum = get32(p + 0x124);
    // The speed travels as four bytes holding the enum's numeric value, the same number that
    // vhci_attach() passes to the kernel.
    d.speed = static_cast<UsbSpeed>(get32(p + 0x128));
    d.vendor = get16(p + 0x12C);
    d.product = get16(p + 0x12E);
    d.bcd_device = get16(p + 0x130);
    d.device_class = p[0x132];
    d.device_subclass = p[0x133];
    d.device_protocol = p[0x134];
    d.configuration_value = p[0x135];
    d.num_configurations = p[0x136];
    d.num_interfaces = p[0x137];
    return d;
}

// The bus id always takes its full field, padded with zeros, so every import request has the same
// length whatever the id.
std::vector<std::uint8_t> encode_import_request(const std::string& busid) {
    std::vector<std::uint8_t> out;
    append(out, encode_op_header({USBIP_VERSION, OP_REQ_IMPORT, OP_STATUS_OK}));
    std::array<std::uint8_t, USBIP_BUSID_BYTES> field{};
    put_text(field.data(), field.size(), busid);
    append(out, field);
    return out;
}

std::string decode_busid(std::span<const std::uint8_t, USBIP_BUSID_BYTES> bytes) {
    return get_text(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> encode_import_reply(std::uint32_t status, const DeviceInfo* device) {
    std::vector<std::uint8_t> out;
    append(out, encode_op_header({USBIP_VERSION, OP_REP_IMPORT, status}));
    // The record follows only a successful status, even if a device is passed with another one,
    // because request_import() reads nothing after the header of a refusal.
    if (device && status == OP_STATUS_OK) append(out, encode_device(*device));
    return out;
}

std::vector<std::uint8_t> encode_devlist_reply(const std::vector<ExportedDevice>& devices) {
    std::vector<std::uint8_t> out;
    append(out, encode_op_header({USBIP_VERSION, OP_REP_DEVLIST, OP_STATUS_OK}));
    std::array<std::uint8_t, 4> count{};
    put32(count.data(), static_cast<std::uint32_t>(devices.size()));
    append(out, count);
    for (const auto& exported : devices) {
        // Works on a copy so that num_interfaces can be set from the list actually sent. The
        // reader uses that byte to find where the next device starts, and a different number would
        // shift everything after it.
        DeviceInfo d = exported.device;
        d.num_interfaces = static_cast<std::uint8_t>(exported.interfaces.size());
        append(out, encode_device(d));
        for (const auto& i : exported.interfaces) {
            // Three class bytes and one byte of padding.
            const std::array<std::uint8_t, USBIP_INTERFACE_BYTES> bytes{
                i.interface_class, i.interface_subclass, i.interface_protocol, 0};
            append(out, bytes);
        }
    }
    return out;
}

// Takes the reply without its operation header. A body that ends too early gives nullopt, whereas
// a count of 0 gives an empty list. Bytes after the last device are ignored.
std::optional<std::vector<ExportedDevice>> decode_devlist_body(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    const std::uint32_t count = get32(body.data());
    std::size_t at = 4;
    std::vector<ExportedDevice> devices;
    for (std::uint32_t n = 0; n < count; ++n) {
        // `at` only moves past bytes already checked, so it never exceeds body.size() and the
        // unsigned subtraction cannot wrap.
        if (body.size() - at < USBIP_DEVICE_BYTES) return std::nullopt;
        ExportedDevice e;
        e.device = decode_device(body.subspan(at).first<USBIP_DEVICE_BYTES>());
        at += USBIP_DEVICE_BYTES;
        // The count just decoded says how many interface records to read; with 0 the next device
        // follows directly.
        for (std::uint8_t i = 0; i < e.device.num_interfaces; ++i) {
            if (body.size() - at < USBIP_INTERFACE_BYTES) return std::nullopt;
            e.interfaces.push_back({body[at], body[at + 1], body[at + 2]});
            at += USBIP_INTERFACE_BYTES;
        }
        devices.push_back(std::move(e));
    }
    return devices;
}

HeaderBytes encode_header(const UrbHeader& header) {
    // Starts as all zeros, so the bytes a shorter command does not use go out as zero and every
    // header has the same size.
    HeaderBytes out{};
    std::uint8_t* p = out.data();
    std::visit(
        [p](const auto& h) {
            using T = std::decay_t<decltype(h)>;
            // A copy, because the command number is set from the struct's type: whatever the
            // caller left in basic.command has no effect.
            BasicHeader basic = h.basic;
            if constexpr (std::is_same_v<T, SubmitCommand>) {
                basic.command = USBIP_CMD_SUBMIT;
                put_basic(p, basic);
                put32(p + 0x14, h.transfer_flags);
                put32(p + 0x18, h.transfer_buffer_length);
                put32(p + 0x1C, h.start_frame);
                put32(p + 0x20, h.number_of_packets);
                put32(p + 0x24, h.interval);
                // The setup packet is copied byte for byte and not swapped, since it is already in
                // USB's own layout.
                std::memcpy(p + 0x28, h.setup.data(), h.setup.size());
            } else if constexpr (std::is_same_v<T, SubmitReply>) {
                basic.command = USBIP_RET_SUBMIT;
                put_basic(p, basic);
                // A negative status goes out as its two's complement: -104 becomes 0xFFFFFF98, and
                // decode_header() casts it back to -104.
                put32(p + 0x14, static_cast<std::uint32_t>(h.status));
                put32(p + 0x18, h.actual_length);
                put32(p + 0x1C, h.start_frame);
                put32(p + 0x20, h.number_of_packets);
                put32(p + 0x24, h.error_count);
            } else if constexpr (std::is_same_v<T, UnlinkCommand>) {
                basic.command = USBIP_CMD_UNLINK;
                put_basic(p, basic);
                put32(p + 0x14, h.unlink_seqnum);
            } else {
                // Reached by UnlinkReply as the one type left over; a type added to UrbHeader
                // needs its own branch above, or it would be sent as an unlink reply.
                basic.command = USBIP_RET_UNLINK;
                put_basic(p, basic);
                put32(p + 0x14, static_cast<std::uint32_t>(h.status));
            }
        },
        header);
    return out;
}

// The command number alone decides which struct comes back; the other fields are passed on
// unchecked, so judging lengths and endpoints is up to the caller.
std::optional<UrbHeader> decode_header(std::span<const std::uint8_t, USBIP_HEADER_BYTES> bytes) {
    const std::uint8_t* p = bytes.data();
    const BasicHeader basic = get_basic(p);
    switch (basic.command) {
        case USBIP_CMD_SUBMIT: {
            SubmitCommand c;
            c.basic = basic;
            c.transfer_flags = get32(p + 0x14);
            c.transfer_buffer_length = get32(p + 0x18);
            c.start_frame = get32(p + 0x1C);
            c.number_of_packets = get32(p + 0x20);
            c.interval = get32(p + 0x24);
            std::memcpy(c.setup.data(), p + 0x28, c.setup.size());
            return c;
        }
        case USBIP_RET_SUBMIT: {
            SubmitReply r;
            r.basic = basic;
            r.status = static_cast<std::int32_t>(get32(p + 0x14));
            r.actual_length = get32(p + 0x18);
            r.start_frame = get32(p + 0x1C);
            r.number_of_packets = get32(p + 0x20);
            r.error_count = get32(p + 0x24);
            return r;
        }
        case USBIP_CMD_UNLINK:
            return UnlinkCommand{basic, get32(p + 0x14)};
        case USBIP_RET_UNLINK:
            return UnlinkReply{basic, static_cast<std::int32_t>(get32(p + 0x14))};
        default:
            // An unknown command gives no clue to how much data follows it, so the caller cannot
            // simply skip to the next header.
            return std::nullopt;
    }
}

SubmitReply make_submit_reply(std::uint32_t seqnum, std::int32_t status,
                              std::uint32_t actual_length) {
    SubmitReply r;
    // Device, direction and endpoint stay zero: the receiver finds its request by `seqnum` alone,
    // which must be that of the submit command.
    r.basic = {USBIP_RET_SUBMIT, seqnum, 0, 0, 0};
    r.status = status;
    r.actual_length = actual_length;
    return r;
}

UnlinkReply make_unlink_reply(std::uint32_t seqnum, std::int32_t status) {
    // `seqnum` is that of the unlink command being answered, such as one returned by
    // PendingTable::finish(), and not that of the request it cancels.
    return UnlinkReply{{USBIP_RET_UNLINK, seqnum, 0, 0, 0}, status};
}

}  // namespace qvx::usbip
