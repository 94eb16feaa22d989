/*
 * Checks the USB/IP wire format in both directions. The 48-byte URB headers are compared with
 * fixed hex images; the import and device list messages are checked by size, by offset and by
 * decoding them again. The hex helpers turn readable text into bytes, and sample_device supplies
 * the device that the later tests encode.
 */
#include "sim/usbip/usbip_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace qvx::usbip {
namespace {

// "00000001 0000000d ..." to bytes; blanks are ignored.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    // Takes the digits in pairs, so "0111 8003" gives 01 11 80 03. A single digit left at the end
    // is ignored.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

HeaderBytes header_bytes(const std::string& text) {
    const auto v = hex(text);
    HeaderBytes b{};
    // The text must not hold more bytes than a header has. A shorter one leaves the rest zero.
    std::copy(v.begin(), v.end(), b.begin());
    return b;
}

struct HeaderCase {
    const char* name;
    const char* wire;
    // The kind of header held here matters as much as its values, since the decoder has to pick
    // the kind from the command word.
    UrbHeader header;
};

// Wire images as vhci-hcd and usbip-host write them (the first two are the interrupt transfers
// of the kernel's protocol description; the rest follow the same layout).
const HeaderCase HEADER_CASES[] = {
    {"cmd_submit_in",
     "00000001 00000d05 0001000f 00000001 00000001 00000200 00000040 ffffffff 00000000 00000004 "
     "0000000000000000",
     SubmitCommand{
         {USBIP_CMD_SUBMIT, 0xd05, 0x1000f, USBIP_DIR_IN, 1}, 0x200, 0x40, 0xffffffff, 0, 4, {}}},
    {"ret_submit_in",
     "00000003 00000d05 00000000 00000000 00000000 00000000 00000040 ffffffff 00000000 00000000 "
     "0000000000000000",
     SubmitReply{{USBIP_RET_SUBMIT, 0xd05, 0, 0, 0}, 0, 0x40, 0xffffffff, 0, 0}},
    {"cmd_submit_control",
     "00000001 00000007 00010002 00000001 00000000 00000200 00000004 00000000 ffffffff 00000000 "
     "c0b0610000000400",
     SubmitCommand{{USBIP_CMD_SUBMIT, 7, 0x10002, USBIP_DIR_IN, 0},
                   0x200,
                   4,
                   0,
                   USBIP_NOT_ISO,
                   0,
                   {0xc0, 0xb0, 0x61, 0x00, 0x00, 0x00, 0x04, 0x00}}},
    {"ret_submit_stall",
     "00000003 00000007 00000000 00000000 00000000 ffffffe0 00000000 00000000 ffffffff 00000000 "
     "0000000000000000",
     SubmitReply{{USBIP_RET_SUBMIT, 7, 0, 0, 0}, URB_EPIPE, 0, 0, USBIP_NOT_ISO, 0}},
    {"cmd_unlink",
     "00000002 00000009 00010002 00000000 00000000 00000008 "
     "000000000000000000000000000000000000000000000000",
     UnlinkCommand{{USBIP_CMD_UNLINK, 9, 0x10002, 0, 0}, 8}},
    {"ret_unlink_reset",
     "00000004 00000009 00000000 00000000 00000000 ffffff98 "
     "000000000000000000000000000000000000000000000000",
     UnlinkReply{{USBIP_RET_UNLINK, 9, 0, 0, 0}, URB_ECONNRESET}},
};

class HeaderCodec : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCodec, DecodesTheWireImage) {
    const auto decoded = decode_header(header_bytes(GetParam().wire));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, GetParam().header);
}

// Together with the decoding test, this pins each image from both sides, so the same mistake in
// encoder and decoder cannot cancel out.
TEST_P(HeaderCodec, EncodesTheWireImage) {
    EXPECT_EQ(encode_header(GetParam().header), header_bytes(GetParam().wire));
}

INSTANTIATE_TEST_SUITE_P(Usbip, HeaderCodec, testing::ValuesIn(HEADER_CASES),
                         [](const testing::TestParamInfo<HeaderCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(UsbipHeader, EncodingSetsTheCommandOfTheHeaderKind) {
    // A header whose basic.command disagrees with its kind still goes out as its kind.
    SubmitReply reply = make_submit_reply(5, 0, 0);
    reply.basic.command = USBIP_CMD_SUBMIT;
    const auto bytes = encode_header(reply);
    // Integers are big-endian, so the low byte of the 32-bit command is byte 3.
    EXPECT_EQ(bytes[3], USBIP_RET_SUBMIT);
}

TEST(UsbipHeader, UnknownCommandIsNotDecoded) {
    // The four known commands are 1 to 4, so 0 and 5 sit just outside the range on either side.
    for (std::uint8_t command : {0, 5, 0x80}) {
        HeaderBytes b{};
        b[3] = command;
        EXPECT_FALSE(decode_header(b)) << int{command};
    }
}

TEST(UsbipHeader, ServerRepliesCarryZeroDevidDirectionAndEndpoint) {
    const SubmitReply r = make_submit_reply(42, URB_EPIPE, 3);
    EXPECT_EQ(r.basic, (BasicHeader{USBIP_RET_SUBMIT, 42, 0, 0, 0}));
    EXPECT_EQ(r.number_of_packets, USBIP_NOT_ISO);
    const UnlinkReply u = make_unlink_reply(43, URB_ECONNRESET);
    EXPECT_EQ(u.basic, (BasicHeader{USBIP_RET_UNLINK, 43, 0, 0, 0}));
}

// Both 0 and USBIP_NOT_ISO, which is ffffffff on the wire, mean a transfer that is not
// isochronous. Another count, such as 8, makes it one.
TEST(UsbipSubmit, IsoOnlyWithAPacketCount) {
    SubmitCommand c;
    for (const auto& [packets, iso] :
         {std::pair{0u, false}, std::pair{USBIP_NOT_ISO, false}, std::pair{8u, true}}) {
        c.number_of_packets = packets;
        EXPECT_EQ(c.is_iso(), iso) << packets;
    }
}

DeviceInfo sample_device() {
    DeviceInfo d;
    d.path = "/sys/devices/qvx/usbip/1-1";
    d.busid = "1-1";
    d.busnum = 1;
    d.devnum = 2;
    d.speed = UsbSpeed::HIGH;
    d.vendor = 0x04b4;
    d.product = 0x1004;
    d.bcd_device = 0x0100;
    d.device_class = 0;
    d.configuration_value = 1;
    d.num_configurations = 1;
    d.num_interfaces = 1;
    return d;
}

TEST(UsbipDevice, FieldsSitAtTheirOffsetsBigEndian) {
    const auto b = encode_device(sample_device());
    // 256 bytes of path, 32 of bus id, three 4-byte numbers, three 2-byte ids and six single bytes
    // add up to 312.
    ASSERT_EQ(b.size(), 312u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data())), "/sys/devices/qvx/usbip/1-1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 0x100)), "1-1");
    const auto at = [&](std::size_t offset, std::size_t n) {
        return std::vector<std::uint8_t>(b.begin() + offset, b.begin() + offset + n);
    };
    EXPECT_EQ(at(0x120, 4), hex("00000001"));  // busnum
    EXPECT_EQ(at(0x124, 4), hex("00000002"));  // devnum
    EXPECT_EQ(at(0x128, 4), hex("00000003"));  // speed: high
    EXPECT_EQ(at(0x12C, 6), hex("04b4 1004 0100"));
    // In order: device class, subclass and protocol, configuration value, number of
    // configurations, number of interfaces.
    EXPECT_EQ(at(0x132, 6), hex("00 00 00 01 01 01"));
}

TEST(UsbipDevice, RoundTrips) {
    const DeviceInfo d = sample_device();
    EXPECT_EQ(decode_device(encode_device(d)), d);
    // The bus number goes in the upper 16 bits and the device number in the lower: bus 1, device 2
    // gives 0x10002.
    EXPECT_EQ(d.devid(), 0x10002u);
}

TEST(UsbipDevice, OverlongTextsAreCutAndStayTerminated) {
    DeviceInfo d = sample_device();
    d.busid = std::string(40, 'b');
    d.path = std::string(300, 'p');
    const auto b = encode_device(d);
    // The last byte of each text field must stay zero, which leaves 255 characters of the 300 for
    // the path and 31 of the 40 for the bus id. The bus id field starts at 0x100, so its last byte
    // is 0x11F.
    EXPECT_EQ(b[0xFF], 0);
    EXPECT_EQ(b[0x11F], 0);
    const DeviceInfo back = decode_device(b);
    EXPECT_EQ(back.busid, std::string(31, 'b'));
    EXPECT_EQ(back.path, std::string(255, 'p'));
}

TEST(UsbipOp, ImportRequestIsHeaderAndBusid) {
    const auto bytes = encode_import_request("1-1");
    // An 8-byte header and a bus id field of fixed width 32. The three characters of "1-1" take
    // bytes 8 to 10, and the rest is zero.
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 11), hex("0111 8003 00000000 312d31"));
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 11, bytes.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(decode_busid(std::span(bytes).subspan(8).first<32>()), "1-1");
}

TEST(UsbipOp, RefusedImportEndsWithTheStatus) {
    const DeviceInfo d = sample_device();
    // The device is passed in here too, yet a status other than OK ends the message after its 8
    // header bytes.
    EXPECT_EQ(encode_import_reply(OP_STATUS_NODEV, &d), hex("0111 0003 00000004"));
    const auto ok = encode_import_reply(OP_STATUS_OK, &d);
    ASSERT_EQ(ok.size(), 8u + 312u);
    EXPECT_EQ(decode_device(std::span(ok).subspan(8).first<312>()), d);
}

TEST(UsbipOp, HeaderRoundTrips) {
    const OpHeader h{USBIP_VERSION, OP_REQ_DEVLIST, 0};
    EXPECT_EQ(encode_op_header(h),
              (std::array<std::uint8_t, 8>{0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(decode_op_header(encode_op_header(h)), h);
}

TEST(UsbipOp, DeviceListCarriesInterfacesAfterEachDevice) {
    ExportedDevice e{sample_device(), {{0xff, 0, 0}}};
    const auto bytes = encode_devlist_reply({e, e});
    // Header, 4-byte device count, then 312 bytes for each device and 4 for each of its
    // interfaces: 8 + 4 + 2 * 316 = 644. An interface is three bytes and one of zero padding.
    ASSERT_EQ(bytes.size(), 8u + 4u + 2 * (312u + 4u));
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + 12), hex("0111 0005 00000000 00000002"));
    EXPECT_EQ(std::vector(bytes.begin() + 12 + 312, bytes.begin() + 12 + 316), hex("ff000000"));
    const auto back = decode_devlist_body(std::span(bytes).subspan(8));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1], e);
}

// The encoder writes the length of the interface list instead of the field in the device. A count
// of 7 with only two interfaces behind it would make a reader run past the end of the entry.
TEST(UsbipOp, DeviceListCountsItsInterfacesItself) {
    ExportedDevice e{sample_device(), {{0xff, 0, 0}, {0x0e, 1, 0}}};
    e.device.num_interfaces = 7;  // what the list holds wins
    const auto bytes = encode_devlist_reply({e});
    const auto back = decode_devlist_body(std::span(bytes).subspan(8));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0].interfaces.size(), 2u);
    EXPECT_EQ((*back)[0].device.num_interfaces, 2);
}

TEST(UsbipOp, CutDeviceListIsRejected) {
    ExportedDevice e{sample_device(), {{0xff, 0, 0}}};
    const auto bytes = encode_devlist_reply({e});
    const std::span body = std::span(bytes).subspan(8);
    // The body is 320 bytes. The cuts fall before and inside the device count, one byte short of a
    // whole device at 315, and inside the padding of the last interface at 319.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{4 + 311}, body.size() - 1}) {
        EXPECT_FALSE(decode_devlist_body(body.first(cut))) << cut;
    }
    EXPECT_TRUE(decode_devlist_body(body));
}

}  // namespace
}  // namespace qvx::usbip
