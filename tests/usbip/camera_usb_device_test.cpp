/*
 * Checks how the simulated USB device answers control requests, and the layout of the descriptors
 * it hands out. A table of setup packets runs through a parameterised test, each against a fresh
 * CameraUsbDevice, with EchoCamera behind it to show which requests were passed on. The same table
 * is replayed on a single device to prove that standard requests stop at the device. Halt handling
 * has a test of its own because it depends on a sequence of requests, and the descriptor and setup
 * packet tests work on plain bytes without a device.
 */
#include "sim/usbip/camera_usb_device.h"

#include <gtest/gtest.h>

#include "sim/usbip/camera_descriptors.h"

namespace qvx::usbip {
namespace {

// Answers every vendor request with its own value, so the test sees what reached it.
class EchoCamera : public CameraFunction {
  public:
    bool attach(std::string*) override { return true; }
    ControlResult vendor_request(const SetupPacket& setup, std::span<const std::uint8_t>) override {
        // Counted before the request code is looked at, so a request that ends in a stall counts
        // as having reached the camera too.
        ++requests;
        if (setup.request != 0xB0) return ControlResult::stalled();
        // Four bytes whatever length was asked for: value 0x0061 gives 0x12, 0x34, 0x00, 0x61. The
        // vendor_command_short case asks for 2 and expects 2, so cutting the answer down is the
        // device's job.
        return {false,
                {0x12, 0x34, static_cast<std::uint8_t>(setup.value >> 8),
                 static_cast<std::uint8_t>(setup.value)}};
    }
    // The tests here send control requests only, so the bulk and unplug overrides just return
    // fixed answers to complete the interface.
    BulkInPlan plan_bulk_in(std::size_t) override { return {}; }
    std::size_t read_bulk_in(std::span<std::uint8_t> out) override { return out.size(); }
    void bulk_out(std::span<const std::uint8_t>) override {}
    bool unplugged() const override { return false; }
    std::optional<std::chrono::steady_clock::time_point> unplug_deadline() const override {
        return std::nullopt;
    }
    int requests = 0;
};

// Arguments follow the order of the fields on the bus. In type, bit 7 means device to host, bits 5
// and 6 give standard, class or vendor, and the low bits the recipient: 0xC1 is a vendor request
// to an interface that returns data.
SetupPacket setup(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint16_t length) {
    return {type, request, value, index, length};
}

// An empty data leaves only stall and size to be compared. The size is written out by hand, so an
// expectation built by calling a descriptor function is still held against a length that does not
// come from that function.
struct ControlCase {
    const char* name;
    UsbSpeed speed;
    SetupPacket setup;
    bool stall;
    std::vector<std::uint8_t> data;  // empty with `prefix_only`: only the size is checked
    std::size_t size;
};

std::vector<std::uint8_t> first(std::vector<std::uint8_t> v, std::size_t n) {
    // The minimum keeps resize from padding with zeros: a descriptor shorter than n stays short
    // and fails the size check.
    v.resize(std::min(v.size(), n));
    return v;
}

// For request 6 the high byte of value is the descriptor type and the low byte its index, so
// 0x0301 asks for string 1. The length is the most the host will take: 255 yields the whole
// 32-byte configuration, 9 only its head. Rows that stall expect no data. No row may rely on an
// earlier one, since each gets a new device with no configuration set; that is why
// get_configuration_unset expects 0 and set_interface_before_configuration a stall.
const ControlCase CONTROL_CASES[] = {
    {"device_descriptor", UsbSpeed::HIGH, setup(0x80, 6, 0x0100, 0, 64), false, device_descriptor(),
     18},
    {"device_descriptor_first_8", UsbSpeed::HIGH, setup(0x80, 6, 0x0100, 0, 8), false,
     first(device_descriptor(), 8), 8},
    {"configuration_head", UsbSpeed::HIGH, setup(0x80, 6, 0x0200, 0, 9), false,
     first(configuration_descriptor(UsbSpeed::HIGH), 9), 9},
    {"configuration_high", UsbSpeed::HIGH, setup(0x80, 6, 0x0200, 0, 255), false,
     configuration_descriptor(UsbSpeed::HIGH), 32},
    {"configuration_full", UsbSpeed::FULL, setup(0x80, 6, 0x0200, 0, 255), false,
     configuration_descriptor(UsbSpeed::FULL), 32},
    {"configuration_index_1", UsbSpeed::HIGH, setup(0x80, 6, 0x0201, 0, 255), true, {}, 0},
    {"languages", UsbSpeed::HIGH, setup(0x80, 6, 0x0300, 0, 255), false, {4, 3, 0x09, 0x04}, 4},
    {"manufacturer",
     UsbSpeed::HIGH,
     setup(0x80, 6, 0x0301, 0x0409, 255),
     false,
     {8, 3, 'Q', 0, 'V', 0, 'X', 0},
     8},
    {"string_4", UsbSpeed::HIGH, setup(0x80, 6, 0x0304, 0x0409, 255), true, {}, 0},
    {"string_other_language", UsbSpeed::HIGH, setup(0x80, 6, 0x0302, 0x0407, 255), true, {}, 0},
    {"qualifier", UsbSpeed::HIGH, setup(0x80, 6, 0x0600, 0, 10), false,
     device_qualifier_descriptor(), 10},
    {"other_speed_of_high", UsbSpeed::HIGH, setup(0x80, 6, 0x0700, 0, 255), false,
     configuration_descriptor(UsbSpeed::FULL, DESC_OTHER_SPEED_CONFIGURATION), 32},
    {"bos", UsbSpeed::HIGH, setup(0x80, 6, 0x0F00, 0, 5), true, {}, 0},
    {"descriptor_to_interface", UsbSpeed::HIGH, setup(0x81, 6, 0x2200, 0, 64), true, {}, 0},
    {"get_configuration_unset", UsbSpeed::HIGH, setup(0x80, 8, 0, 0, 1), false, {0}, 1},
    {"set_configuration_2", UsbSpeed::HIGH, setup(0x00, 9, 2, 0, 0), true, {}, 0},
    {"device_status_self_powered", UsbSpeed::HIGH, setup(0x80, 0, 0, 0, 2), false, {1, 0}, 2},
    {"status_of_endpoint_0x86", UsbSpeed::HIGH, setup(0x82, 0, 0, 0x86, 2), false, {0, 0}, 2},
    {"status_of_missing_endpoint", UsbSpeed::HIGH, setup(0x82, 0, 0, 0x83, 2), true, {}, 0},
    {"set_remote_wakeup", UsbSpeed::HIGH, setup(0x00, 3, 1, 0, 0), true, {}, 0},
    {"clear_remote_wakeup", UsbSpeed::HIGH, setup(0x00, 1, 1, 0, 0), false, {}, 0},
    {"test_mode", UsbSpeed::HIGH, setup(0x00, 3, 2, 0x0400, 0), true, {}, 0},
    {"set_interface_before_configuration", UsbSpeed::HIGH, setup(0x01, 11, 0, 0, 0), true, {}, 0},
    {"unknown_standard_request", UsbSpeed::HIGH, setup(0x80, 0x0C, 0, 0, 2), true, {}, 0},
    {"class_request_to_endpoint", UsbSpeed::HIGH, setup(0xA2, 1, 0, 0x86, 4), true, {}, 0},
    {"vendor_command",
     UsbSpeed::HIGH,
     setup(0xC0, 0xB0, 0x0061, 0, 4),
     false,
     {0x12, 0x34, 0x00, 0x61},
     4},
    {"vendor_command_short",
     UsbSpeed::HIGH,
     setup(0xC0, 0xB0, 0x0061, 0, 2),
     false,
     {0x12, 0x34},
     2},
    {"vendor_to_interface_0",
     UsbSpeed::HIGH,
     setup(0xC1, 0xB0, 0x0062, 0, 4),
     false,
     {0x12, 0x34, 0x00, 0x62},
     4},
    {"vendor_to_interface_1", UsbSpeed::HIGH, setup(0xC1, 0xB0, 0x0062, 1, 4), true, {}, 0},
    {"vendor_unknown_request", UsbSpeed::HIGH, setup(0xC0, 0xB1, 0, 0, 4), true, {}, 0},
};

class CameraControl : public testing::TestWithParam<ControlCase> {};

TEST_P(CameraControl, Answers) {
    const ControlCase& c = GetParam();
    EchoCamera camera;
    CameraUsbDevice device(c.speed, camera);
    const ControlResult r = device.control(c.setup, {});
    EXPECT_EQ(r.stall, c.stall);
    EXPECT_EQ(r.data.size(), c.size);
    if (!c.data.empty()) {
        EXPECT_EQ(r.data, c.data);
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Usbip, CameraControl, testing::ValuesIn(CONTROL_CASES),
                         [](const testing::TestParamInfo<ControlCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

TEST(CameraDescriptors, EndpointsAreBulkOut2AndBulkIn86WithTheSpeedsPacketSize) {
    for (const auto& [speed, packet] :
         {std::pair{UsbSpeed::HIGH, 512}, std::pair{UsbSpeed::FULL, 64}}) {
        const auto c = configuration_descriptor(speed);
        // 9 bytes of configuration, 9 of interface and two endpoints of 7 make 32, which puts the
        // endpoints at offsets 18 and 25.
        ASSERT_EQ(c.size(), 32u);
        EXPECT_EQ(c[2] | (c[3] << 8), 32);  // wTotalLength
        EXPECT_EQ(c[9 + 5], 0xFF);          // interface class: vendor
        EXPECT_EQ(c[9 + 4], 2);             // two endpoints
        // The four bytes are length 7, type 5 (endpoint), the address and attributes 2 (bulk). The
        // packet size follows at offset 4 of each endpoint, low byte first: 512 is 0x00, 0x02.
        EXPECT_EQ(std::vector(c.begin() + 18, c.begin() + 22),
                  (std::vector<std::uint8_t>{7, 5, 0x02, 2}));
        EXPECT_EQ(std::vector(c.begin() + 25, c.begin() + 29),
                  (std::vector<std::uint8_t>{7, 5, 0x86, 2}));
        EXPECT_EQ(c[22] | (c[23] << 8), packet);
        EXPECT_EQ(c[29] | (c[30] << 8), packet);
    }
}

TEST(CameraDescriptors, DeviceNamesTheCameraIds) {
    const auto d = device_descriptor();
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[8] | (d[9] << 8), CAMERA_VENDOR_ID);
    EXPECT_EQ(d[10] | (d[11] << 8), CAMERA_PRODUCT_ID);
    EXPECT_EQ(d[7], 64);  // endpoint 0 packet
}

TEST(CameraUsbDevice, HaltIsSetReportedAndClearedPerEndpoint) {
    EchoCamera camera;
    CameraUsbDevice device(UsbSpeed::HIGH, camera);
    // Configuration 1 is selected first, because the SET_INTERFACE in the loop below is refused on
    // a device that has none.
    ASSERT_FALSE(device.control(setup(0x00, 9, 1, 0, 0), {}).stall);
    EXPECT_EQ(device.configuration(), 1);
    ASSERT_FALSE(device.control(setup(0x02, 3, 0, 0x86, 0), {}).stall);  // SET_FEATURE halt
    EXPECT_TRUE(device.halted(0x86));
    EXPECT_FALSE(device.halted(0x02));
    // Bit 0 of an endpoint's status is the halt flag, so a halted endpoint reads 1, 0 where the
    // table expects 0, 0.
    EXPECT_EQ(device.control(setup(0x82, 0, 0, 0x86, 2), {}).data,
              (std::vector<std::uint8_t>{1, 0}));
    ASSERT_FALSE(device.control(setup(0x02, 1, 0, 0x86, 0), {}).stall);  // CLEAR_FEATURE halt
    EXPECT_FALSE(device.halted(0x86));

    // Request 11 selects the interface again and request 9 the configuration. Either must clear a
    // halt, so endpoint 0x02 is halted anew before each.
    for (const SetupPacket reset : {setup(0x01, 11, 0, 0, 0), setup(0x00, 9, 1, 0, 0)}) {
        device.control(setup(0x02, 3, 0, 0x02, 0), {});
        ASSERT_TRUE(device.halted(0x02));
        EXPECT_FALSE(device.control(reset, {}).stall);
        EXPECT_FALSE(device.halted(0x02)) << "request " << int{reset.request};
    }
    EXPECT_TRUE(device.control(setup(0x02, 3, 0, 0x81, 0), {}).stall) << "no endpoint 0x81";
    EXPECT_FALSE(device.control(setup(0x02, 1, 0, 0x00, 0), {}).stall)
        << "endpoint 0 always clears";
}

TEST(CameraUsbDevice, StandardRequestsNeverReachTheCamera) {
    EchoCamera camera;
    CameraUsbDevice device(UsbSpeed::HIGH, camera);
    for (const auto& c : CONTROL_CASES) {
        // Mask 0x60 keeps the type bits, and 0 there means standard: 0x82 is sent, while the class
        // request 0xA2 and the vendor request 0xC0 are skipped. The answers are not compared, as
        // all requests go to one device and its state carries over.
        if ((c.setup.request_type & 0x60) == 0) device.control(c.setup, {});
    }
    EXPECT_EQ(camera.requests, 0);
}

TEST(SetupPacket, BytesAreLittleEndianOnTheBus) {
    // Value is the third and fourth byte, so 0x26, 0x00 reads as 0x0026. In the first byte, 0xC0,
    // bit 7 makes it a read and bits 5 and 6 give type 2, vendor. Turning the packet back into
    // bytes must restore the same eight.
    const std::array<std::uint8_t, 8> bytes{0xc0, 0xb0, 0x26, 0x00, 0x05, 0x00, 0x04, 0x00};
    const SetupPacket s = SetupPacket::from_bytes(bytes);
    EXPECT_EQ(s.value, 0x0026);
    EXPECT_EQ(s.index, 0x0005);
    EXPECT_EQ(s.length, 4);
    EXPECT_TRUE(s.is_in());
    EXPECT_EQ(s.type(), 2);
    EXPECT_EQ(s.to_bytes(), bytes);
}

}  // namespace
}  // namespace qvx::usbip
