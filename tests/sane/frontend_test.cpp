// A small frontend of our own drives the built backend through the SANE API, loaded as SANE's
// dll loader loads it, on the simulated camera. It runs in every build, the sanitizer builds
// included (the backend is built with the same instrumentation as this program).

#include <poll.h>

#include <cstring>
#include <optional>
#include <thread>

#include "platform/instance_lock.h"
#include "sane/sane_api.h"
#include "sane/sane_test_support.h"
#include "support/case_name.h"

namespace qvx::sane::test {
namespace {

// Short name for the one shared table of the backend's entry points. SetUp checks its error text
// before a test calls through it.
const SaneApi& api() {
    return SaneApi::instance();
}

// Both statuses begin as INVAL, so a step that did not run cannot pass for a good one. When start
// fails, end keeps that value and bytes stays empty.
struct Scan {
    SANE_Status start = SANE_STATUS_INVAL;
    SANE_Status end = SANE_STATUS_INVAL;  // what ended the reading (EOF for a whole picture)
    SANE_Parameters parameters{};
    std::vector<std::uint8_t> bytes;
};

// Gives each test its own folder and an environment without camera settings. A test calls init or
// open_sim, works through the handle and closes it; TearDown then calls exit. The helpers below
// turn the C calls into values a test can compare.
class Frontend : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs, which is why it looks
        // at initialised_ first.
        ASSERT_TRUE(api().error.empty()) << api().error;
        setenv("XDG_RUNTIME_DIR", folder_.run().c_str(), 1);
        setenv("SANE_CONFIG_DIR", folder_.conf().c_str(), 1);
        // The environment belongs to the whole process, and init may have set QVX_CAMERA for an
        // earlier test.
        unsetenv("QVX_CAMERA");
        unsetenv("QVX_USB_ID");
    }
    void TearDown() override {
        if (initialised_) api().exit();
    }

    // The simulated camera with quick start-up and its log in the test's folder.
    std::string sim(const std::string& options = "") const {
        // Extra options follow the fixed ones: sim("speed=full") gives
        // "sim:busy=0,log=PATH,speed=full". The log is what logged_words reads back in the tests
        // that check the command words.
        return "sim:busy=0,log=" + folder_.log().string() + (options.empty() ? "" : "," + options);
    }

    // With nullopt the variable stays unset, as SetUp left it, and a camera can come from the
    // configuration file alone. The variable has to be set before the backend's init runs.
    void init(const std::optional<std::string>& camera) {
        if (camera) setenv("QVX_CAMERA", camera->c_str(), 1);
        SANE_Int version = 0;
        // A failure leaves this helper but not the test that called it. initialised_ then stays
        // false and exit is not called.
        ASSERT_EQ(api().init(&version, nullptr), SANE_STATUS_GOOD);
        initialised_ = true;
        EXPECT_EQ(SANE_VERSION_MAJOR(version), 1);
    }

    // The list ends with a null pointer. The strings and structures belong to the backend, so the
    // result must not be used after the next get_devices or after exit.
    std::vector<const SANE_Device*> devices() {
        const SANE_Device** list = nullptr;
        EXPECT_EQ(api().get_devices(&list, SANE_FALSE), SANE_STATUS_GOOD);
        std::vector<const SANE_Device*> found;
        for (; list && *list; ++list) found.push_back(*list);
        return found;
    }

    // Starts the backend and opens the camera in one step. ASSERT cannot be used in a function
    // that returns a value, so a failed open returns the null handle and the caller has to check
    // it.
    SANE_Handle open_sim(const std::string& options = "") {
        init(sim(options));
        SANE_Handle handle = nullptr;
        EXPECT_EQ(api().open("sim", &handle), SANE_STATUS_GOOD);
        return handle;
    }

    // Options are found by name, so the tests do not depend on their numbers. Option 0 gives the
    // count, which bounds the search. A name that is not there records a failure and returns -1.
    static SANE_Int option_index(SANE_Handle h, const std::string& name) {
        SANE_Int count = 0;
        EXPECT_EQ(api().control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr),
                  SANE_STATUS_GOOD);
        for (SANE_Int i = 1; i < count; ++i) {
            const SANE_Option_Descriptor* d = api().get_option_descriptor(h, i);
            if (d && d->name && name == d->name) return i;
        }
        ADD_FAILURE() << "no option " << name;
        return -1;
    }

    // Sets an option from text, as a command line gives it.
    static SANE_Status set(SANE_Handle h, const std::string& name, const std::string& value) {
        const SANE_Int index = option_index(h, name);
        const SANE_Option_Descriptor* d = api().get_option_descriptor(h, index);
        // An unknown name ends here, since index -1 has no descriptor.
        if (!d) return SANE_STATUS_INVAL;
        if (d->type == SANE_TYPE_STRING) {
            // The backend may write the value it took back into this buffer, so it needs at least
            // the option's own size. The added length also makes the copy fit when the text is
            // longer than the option allows. A size of 10 and "Gray" give 10 + 4 + 1 = 15 bytes.
            std::vector<char> text(static_cast<std::size_t>(d->size) + value.size() + 1);
            std::strcpy(text.data(), value.c_str());
            return api().control_option(h, index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
        }
        if (d->type == SANE_TYPE_BUTTON) {
            // Setting a button is pressing it, so the text is ignored and no value is passed.
            return api().control_option(h, index, SANE_ACTION_SET_VALUE, nullptr, nullptr);
        }
        // For a switch, "yes" is true and other text is false. Numbers go in as plain words
        // without fixed-point scaling, and stoi throws when the text does not begin with a number.
        SANE_Word word = d->type == SANE_TYPE_BOOL ? (value == "yes" ? SANE_TRUE : SANE_FALSE)
                                                   : std::stoi(value);
        return api().control_option(h, index, SANE_ACTION_SET_VALUE, &word, nullptr);
    }

    // One whole acquisition: start, parameters, reads of `chunk` bytes until anything but GOOD.
    static Scan scan(SANE_Handle h, SANE_Int chunk = 65'536) {
        Scan s;
        s.start = api().start(h);
        if (s.start != SANE_STATUS_GOOD) return s;
        // Asked after start, because before it a backend may answer with an estimate.
        EXPECT_EQ(api().get_parameters(h, &s.parameters), SANE_STATUS_GOOD);
        std::vector<SANE_Byte> buffer(static_cast<std::size_t>(chunk));
        for (;;) {
            // A value that read has to replace: if the backend left length alone at the end of the
            // data, the check for 0 below would fail.
            SANE_Int length = -1;
            s.end = api().read(h, buffer.data(), chunk, &length);
            if (s.end != SANE_STATUS_GOOD) {
                EXPECT_EQ(length, 0);
                break;
            }
            // A read may deliver less than the chunk, so length and not the buffer's size says how
            // much to keep.
            s.bytes.insert(s.bytes.end(), buffer.begin(), buffer.begin() + length);
        }
        return s;
    }

    ScanFolder folder_;
    bool initialised_ = false;
};

// --- The device list ---------------------------------------------------------------------------

struct ListCase {
    std::string name;
    // nullopt leaves QVX_CAMERA unset in this row.
    std::optional<std::string> qvx_camera;
    // nullopt means that no qvx.conf is written, which differs from a file that offers nothing.
    std::optional<std::string> qvx_conf;
    bool sim_listed;
};

void PrintTo(const ListCase& row, std::ostream* out) {
    *out << row.name;
}

// Joins the fixture with the table: Frontend brings the helpers, WithParamInterface brings
// GetParam. The other tables in these tests are built in the same way.
class DeviceList : public Frontend, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DeviceList, OffersTheSimulatedCameraOnlyWhenAskedFor) {
    const ListCase& c = GetParam();
    // Written before init, so that the file is in place whenever the backend reads its
    // configuration.
    if (c.qvx_conf) folder_.write_qvx_conf(*c.qvx_conf);
    init(c.qvx_camera);
    const auto found = devices();
    // This machine has no real camera: the simulated one is all there can be.
    ASSERT_EQ(found.size(), c.sim_listed ? 1u : 0u);
    if (c.sim_listed) {
        EXPECT_STREQ(found[0]->name, "sim");
        EXPECT_STREQ(found[0]->vendor, "QVX");
        EXPECT_STREQ(found[0]->model, "document camera (simulated)");
        EXPECT_STREQ(found[0]->type, "virtual device");
    }
}

// Options that cannot be parsed and a camera that is absent must give an empty list and not an
// error, since devices() expects GOOD in each row.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceList,
    ::testing::Values(ListCase{"NothingAsked", std::nullopt, std::nullopt, false},
                      ListCase{"Environment", "sim:busy=0", std::nullopt, true},
                      ListCase{"ConfigFile", std::nullopt, "# a test camera\nsim:busy=0\n", true},
                      ListCase{"CommentedOut", std::nullopt, "#sim\n", false},
                      ListCase{"UsbInTheEnvironmentWinsOverTheFile", "usb", "sim\n", false},
                      ListCase{"MalformedOptions", "sim:speed=warp", std::nullopt, false},
                      ListCase{"AbsentCamera", "sim:absent=1", std::nullopt, false}),
    qvx::test::CaseName());

// With no camera configured even the empty name, which asks for the first device, has nothing to
// open. A failed open must also leave the caller's handle as it was.
TEST_F(Frontend, OpeningANameThatIsNotOursOrNotConfiguredIsInvalid) {
    init(std::nullopt);
    SANE_Handle handle = nullptr;
    EXPECT_EQ(api().open("sim", &handle), SANE_STATUS_INVAL);
    EXPECT_EQ(api().open("scanner", &handle), SANE_STATUS_INVAL);
    EXPECT_EQ(api().open("", &handle), SANE_STATUS_INVAL);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(Frontend, AnEmptyNameOpensTheFirstCamera) {
    init(sim());
    SANE_Handle handle = nullptr;
    ASSERT_EQ(api().open("", &handle), SANE_STATUS_GOOD);
    api().close(handle);
}

// --- Pictures --------------------------------------------------------------------------------

enum class Expect { RGB, GRAY, LINEART };

// One scan: how the camera is set up, which options are set in which order, and the frame and
// format that must come out.
struct PictureCase {
    std::string name;
    std::string camera_options;
    std::vector<std::pair<std::string, std::string>> options;
    link::FrameFormat frame;
    Expect expect;
    // Used by the LINEART check alone. It must equal the "threshold" option of the same row, as
    // the two 100s of LineArtHalf do.
    int threshold = 128;
};

void PrintTo(const PictureCase& row, std::ostream* out) {
    *out << row.name;
}

class Pictures : public Frontend, public ::testing::WithParamInterface<PictureCase> {};

// Scans once through the API, then makes the same frame with the reference helpers and compares
// the two byte by byte, or pixel by pixel for line art.
TEST_P(Pictures, AreTheCamerasFrameTopRowFirstInTheChosenFormat) {
    const PictureCase& c = GetParam();
    SANE_Handle h = open_sim(c.camera_options);
    ASSERT_NE(h, nullptr);
    for (const auto& [name, value] : c.options) ASSERT_EQ(set(h, name, value), SANE_STATUS_GOOD);
    // Taken before the scan and compared afterwards: a frontend may size its buffers from this
    // answer, so the line length must already be right.
    SANE_Parameters before{};
    ASSERT_EQ(api().get_parameters(h, &before), SANE_STATUS_GOOD);

    const Scan s = scan(h);
    ASSERT_EQ(s.start, SANE_STATUS_GOOD);
    EXPECT_EQ(s.end, SANE_STATUS_EOF);
    EXPECT_EQ(s.parameters.pixels_per_line, c.frame.width);
    EXPECT_EQ(s.parameters.lines, c.frame.height);
    EXPECT_EQ(s.parameters.last_frame, SANE_TRUE);
    EXPECT_EQ(before.bytes_per_line, s.parameters.bytes_per_line) << "the estimate was not exact";
    // A full colour frame is 1024 * 3 = 3072 bytes a line and 768 lines, or 2,359,296 bytes.
    // Fatal, because the line art check below indexes the bytes by pixel number.
    ASSERT_EQ(s.bytes.size(),
              static_cast<std::size_t>(s.parameters.bytes_per_line) * s.parameters.lines);

    // The reference gets the options the camera was opened with, so that both show the same
    // picture. busy=0 is added because sim() adds it as well.
    const ReferenceFrame frame = reference_frame(
        c.camera_options.empty() ? "busy=0" : "busy=0," + c.camera_options, c.frame);
    switch (c.expect) {
        case Expect::RGB:
            EXPECT_EQ(s.parameters.format, SANE_FRAME_RGB);
            EXPECT_EQ(s.parameters.depth, 8);
            EXPECT_EQ(differing_bytes(s.bytes, expected_rgb(frame, c.frame)), 0u);
            // This check gets the scanned bytes and the size but no reference frame, so it does
            // not rest on the comparison above.
            expect_colour_chart(s.bytes, c.frame.width, c.frame.height, 12);
            break;
        case Expect::GRAY:
            EXPECT_EQ(s.parameters.format, SANE_FRAME_GRAY);
            EXPECT_EQ(s.parameters.depth, 8);
            EXPECT_EQ(differing_bytes(s.bytes, expected_gray(frame, c.frame)), 0u);
            break;
        case Expect::LINEART: {
            EXPECT_EQ(s.parameters.format, SANE_FRAME_GRAY);
            EXPECT_EQ(s.parameters.depth, 1);
            const std::vector<bool> black = expected_black(frame, c.frame, c.threshold);
            std::size_t wrong = 0;
            // Eight pixels share a byte, the leftmost in the highest bit, and a set bit is black.
            // Pixel 10 is in byte 10 / 8 = 1 at bit 7 - 2 = 5. The index runs on across the ends
            // of lines, so the width must be a multiple of 8; otherwise padding bits would shift
            // the later lines.
            for (std::size_t i = 0; i < black.size(); ++i) {
                const bool bit = (s.bytes[i / 8] >> (7 - i % 8)) & 1;
                // Counts the wrong pixels, so a bad picture gives one failure with a number and
                // not one for each pixel.
                wrong += bit != black[i];
            }
            EXPECT_EQ(wrong, 0u);
            break;
        }
    }
    api().close(h);
}

// The preview row sets the full resolution first, to show that preview overrides it. The two
// full-speed rows check that the picture is the same whichever speed the camera runs at.
INSTANTIATE_TEST_SUITE_P(
    Table, Pictures,
    ::testing::Values(
        PictureCase{"ColourFull", "", {}, link::FRAME_FULL, Expect::RGB},
        PictureCase{"ColourHalf", "", {{"resolution", "50"}}, link::FRAME_HALF, Expect::RGB},
        PictureCase{"ColourQuarter", "", {{"resolution", "25"}}, link::FRAME_QUARTER, Expect::RGB},
        PictureCase{"PreviewIsQuarterWhateverTheResolution",
                    "",
                    {{"resolution", "100"}, {"preview", "yes"}},
                    link::FRAME_QUARTER,
                    Expect::RGB},
        PictureCase{"GreyFull", "", {{"mode", "Gray"}}, link::FRAME_FULL, Expect::GRAY},
        PictureCase{"LineArtHalf",
                    "",
                    {{"mode", "Lineart"}, {"resolution", "50"}, {"threshold", "100"}},
                    link::FRAME_HALF,
                    Expect::LINEART,
                    100},
        PictureCase{"FullSpeedChunksTopDown",
                    "speed=full",
                    {{"resolution", "25"}},
                    link::FRAME_QUARTER,
                    Expect::RGB},
        PictureCase{"FullSpeedFullFrame", "speed=full", {}, link::FRAME_FULL, Expect::RGB}),
    qvx::test::CaseName());

// The viewer's effects, checked by what each one must do to the colour picture.
enum class EffectCheck { SAME, NEGATIVE, HALF_TURN, GREY_AND_CHANGED, CHANGED };

// The first entry of options must be the effect itself, because the test passes its value to
// "effect" without looking at its name. The list must therefore not be empty.
struct EffectCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;
    EffectCheck check;
};

void PrintTo(const EffectCase& row, std::ostream* out) {
    *out << row.name;
}

class Effects : public Frontend, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(Effects, ChangeThePictureAsTheViewersEffect) {
    const EffectCase& c = GetParam();
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set(h, "resolution", "25"), SANE_STATUS_GOOD);
    // The effect is chosen before the settings that go with it, such as rotation or sharpness.
    ASSERT_EQ(set(h, "effect", c.options.front().second), SANE_STATUS_GOOD);
    for (std::size_t i = 1; i < c.options.size(); ++i) {
        ASSERT_EQ(set(h, c.options[i].first, c.options[i].second), SANE_STATUS_GOOD);
    }
    const Scan s = scan(h);
    ASSERT_EQ(s.start, SANE_STATUS_GOOD);
    // The untouched picture comes from the reference and not from a second scan, so an effect that
    // stayed on by mistake could not hide in both.
    const std::vector<std::uint8_t> plain =
        expected_rgb(reference_frame("busy=0", link::FRAME_QUARTER), link::FRAME_QUARTER);
    ASSERT_EQ(s.bytes.size(), plain.size());
    switch (c.check) {
        case EffectCheck::SAME:
            EXPECT_EQ(differing_bytes(s.bytes, plain), 0u);
            break;
        case EffectCheck::NEGATIVE: {
            std::vector<std::uint8_t> negative(plain.size());
            // Each colour byte is mirrored in its range: 0 becomes 255 and 200 becomes 55.
            for (std::size_t i = 0; i < plain.size(); ++i) negative[i] = 255 - plain[i];
            EXPECT_EQ(differing_bytes(s.bytes, negative), 0u);
            break;
        }
        // A half turn reverses the order of the pixels but keeps the three colour bytes of each in
        // order. In the 256 by 192 frame, pixel 0 comes from pixel 49,151.
        case EffectCheck::HALF_TURN: {
            std::vector<std::uint8_t> turned(plain.size());
            const std::size_t pixels = plain.size() / 3;
            for (std::size_t i = 0; i < pixels; ++i) {
                std::memcpy(&turned[3 * i], &plain[3 * (pixels - 1 - i)], 3);
            }
            EXPECT_EQ(differing_bytes(s.bytes, turned), 0u);
            break;
        }
        case EffectCheck::GREY_AND_CHANGED:
            for (std::size_t i = 0; i < s.bytes.size(); i += 3) {
                // Grey means that red, green and blue are equal. Fatal, so the loop stops at the
                // first coloured pixel.
                ASSERT_TRUE(s.bytes[i] == s.bytes[i + 1] && s.bytes[i] == s.bytes[i + 2])
                    << "pixel " << i / 3 << " is not grey";
            }
            // Being grey is not enough: the picture must also differ from the plain one, as the
            // next case checks.
            [[fallthrough]];
        case EffectCheck::CHANGED:
            // More than a tenth of the bytes must differ. The quarter frame has 147,456 bytes, so
            // 14,745 differences still fail.
            EXPECT_GT(differing_bytes(s.bytes, plain), plain.size() / 10);
            break;
    }
    api().close(h);
}

// Rotation by 0 and sharpness 0 must return the plain picture exactly, so these effects may not
// resample or round at their zero setting.
INSTANTIATE_TEST_SUITE_P(
    Table, Effects,
    ::testing::Values(
        EffectCase{"Normal", {{"effect", "Normal"}}, EffectCheck::SAME},
        EffectCase{"Negative", {{"effect", "Negative"}}, EffectCheck::NEGATIVE},
        EffectCase{"EdgeDetection", {{"effect", "Edge Dect."}}, EffectCheck::GREY_AND_CHANGED},
        EffectCase{"Emboss", {{"effect", "Emboss"}}, EffectCheck::GREY_AND_CHANGED},
        EffectCase{
            "RotateHalfATurn", {{"effect", "Rotate"}, {"rotation", "180"}}, EffectCheck::HALF_TURN},
        EffectCase{"RotateByNothing", {{"effect", "Rotate"}, {"rotation", "0"}}, EffectCheck::SAME},
        EffectCase{
            "RotateBy30Degrees", {{"effect", "Rotate"}, {"rotation", "30"}}, EffectCheck::CHANGED},
        EffectCase{
            "SharpnessNone", {{"effect", "Sharpness"}, {"sharpness", "0"}}, EffectCheck::SAME},
        EffectCase{"SharpnessStrongest",
                   {{"effect", "Sharpness"}, {"sharpness", "16"}},
                   EffectCheck::CHANGED}),
    qvx::test::CaseName());

// Equal pictures alone would not tell a new still from a stored one, so the test also counts the
// commands the camera logged.
TEST_F(Frontend, ThreeScansInARowEachTakeAFreshStill) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set(h, "resolution", "50"), SANE_STATUS_GOOD);
    std::vector<std::uint8_t> first;
    for (int i = 0; i < 3; ++i) {
        const Scan s = scan(h);
        ASSERT_EQ(s.start, SANE_STATUS_GOOD) << "scan " << i;
        ASSERT_EQ(s.end, SANE_STATUS_EOF) << "scan " << i;
        if (i == 0) first = s.bytes;
        EXPECT_EQ(differing_bytes(s.bytes, first), 0u) << "scan " << i;
    }
    const auto words = folder_.logged_words();
    // One frame-size command for each scan. The log belongs to this test alone, so all of it can
    // be counted.
    EXPECT_EQ(std::count(words.begin(), words.end(),
                         link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_HALF)),
              3);
    api().close(h);
}

TEST_F(Frontend, ClosingTellsTheCameraTheProgramIsDone) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    api().close(h);
    const auto words = folder_.logged_words();
    // Fatal, because size() - 2 would wrap round to a huge index in a shorter log.
    ASSERT_GE(words.size(), 2u);
    // At high speed twice, as the viewer at its exit.
    EXPECT_EQ(words[words.size() - 1], link::CMD_EXIT);
    EXPECT_EQ(words[words.size() - 2], link::CMD_EXIT);
}

// --- Cancelling --------------------------------------------------------------------------------

TEST_F(Frontend, CancelBetweenReadsEndsTheScanAndTheNextOneIsWhole) {
    // A cancelled scan reports itself once: the first read after it gives CANCELLED, and the next
    // gives INVAL because no acquisition is left.
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(api().start(h), SANE_STATUS_GOOD);
    std::vector<SANE_Byte> buffer(4096);
    SANE_Int length = 0;
    ASSERT_EQ(api().read(h, buffer.data(), 4096, &length), SANE_STATUS_GOOD);
    EXPECT_EQ(length, 4096);
    api().cancel(h);
    EXPECT_EQ(api().read(h, buffer.data(), 4096, &length), SANE_STATUS_CANCELLED);
    EXPECT_EQ(length, 0);
    // The acquisition is over.
    EXPECT_EQ(api().read(h, buffer.data(), 4096, &length), SANE_STATUS_INVAL);
    const Scan s = scan(h);
    ASSERT_EQ(s.start, SANE_STATUS_GOOD);
    EXPECT_EQ(s.end, SANE_STATUS_EOF);
    // The full 2,359,296 bytes: the scan begins again at the top and does not go on after the 4096
    // bytes already read.
    EXPECT_EQ(s.bytes.size(), 1024u * 768u * 3u);
    api().close(h);
}

TEST_F(Frontend, CancelWhileTheStillIsTakenStopsTheTransferAtOnce) {
    // 100 kB/s: a quarter frame takes a second on the bus.
    SANE_Handle h = open_sim("throughput=100000");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set(h, "resolution", "25"), SANE_STATUS_GOOD);
    const std::uint32_t frame_size =
        link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_QUARTER);
    // start does not return until the still is taken, so the cancel has to come from a second
    // thread. It waits for the command in the log because a cancel with no scan running has no
    // effect, and start would then succeed. EXPECT and not ASSERT is used here so that the cancel
    // is sent even when the wait fails.
    std::thread canceller([&] {
        // Once the camera has the frame-size command the read is about to begin or running.
        EXPECT_TRUE(eventually([&] { return contains(folder_.logged_words(), frame_size); }));
        api().cancel(h);
    });
    const SANE_Status started = api().start(h);
    // Joined before the checks: a fatal check that returned with the thread still joinable would
    // end the whole program.
    canceller.join();
    // Had the cancel not stopped the transfer, the read would have ended well (GOOD).
    EXPECT_EQ(started, SANE_STATUS_CANCELLED);
    SANE_Byte byte = 0;
    SANE_Int length = 0;
    // start has already reported the cancel, so there is nothing left for read to report but
    // INVAL.
    EXPECT_EQ(api().read(h, &byte, 1, &length), SANE_STATUS_INVAL) << "no acquisition is pending";
    // The camera is fine: the next scan is whole.
    const Scan s = scan(h);
    ASSERT_EQ(s.start, SANE_STATUS_GOOD);
    EXPECT_EQ(s.bytes.size(), 256u * 192u * 3u);
    api().close(h);
}

TEST_F(Frontend, ACancelBeforeTheScanDoesNotCancelIt) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    // With no scan running, the cancel must not leave a mark that the next start would obey.
    api().cancel(h);
    const Scan s = scan(h);
    EXPECT_EQ(s.start, SANE_STATUS_GOOD);
    EXPECT_EQ(s.end, SANE_STATUS_EOF);
    api().close(h);
}

// --- The camera held elsewhere or gone ---------------------------------------------------------

TEST_F(Frontend, OpenIsBusyWhileAnotherProgramHoldsTheCamera) {
    init(sim());
    SANE_Handle h = nullptr;
    {
        // The lock lives in this block so that its destructor frees the camera before the second
        // open. It is taken in the backend's own process, and the test relies on the two still
        // excluding each other.
        platform::InstanceLock viewer;
        ASSERT_TRUE(viewer.held()) << viewer.error();
        // A camera that exists but is held gives DEVICE_BUSY, while one that is not there gives
        // INVAL.
        EXPECT_EQ(api().open("sim", &h), SANE_STATUS_DEVICE_BUSY);
        // Listed all the same, so that the user sees which camera is busy.
        EXPECT_EQ(devices().size(), 1u);
    }
    ASSERT_EQ(api().open("sim", &h), SANE_STATUS_GOOD);
    // And while the backend holds it, the other programs are kept out.
    platform::InstanceLock viewer;
    // Not being held could also come from an error, so the second check makes sure that another
    // holder is the reason.
    EXPECT_FALSE(viewer.held());
    EXPECT_TRUE(viewer.taken_by_other());
    api().close(h);
}

struct UnplugCase {
    std::string name;
    std::string camera_options;
    int good_scans_first;  // scans that succeed before the camera goes
};

void PrintTo(const UnplugCase& row, std::ostream* out) {
    *out << row.name;
}

class Unplug : public Frontend, public ::testing::WithParamInterface<UnplugCase> {};

// Runs the scans that must still succeed, then expects the loss to show in start and to stay.
// Closing the dead handle must work too, and afterwards the camera is neither opened nor listed.
TEST_P(Unplug, GivesAnIoErrorAndTheNextOpenFindsNoCamera) {
    const UnplugCase& c = GetParam();
    SANE_Handle h = open_sim(c.camera_options);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set(h, "resolution", "25"), SANE_STATUS_GOOD);
    for (int i = 0; i < c.good_scans_first; ++i) ASSERT_EQ(scan(h).start, SANE_STATUS_GOOD);
    EXPECT_EQ(api().start(h), SANE_STATUS_IO_ERROR);
    // The second call shows that the error is remembered by the handle and is not reported just
    // once.
    EXPECT_EQ(api().start(h), SANE_STATUS_IO_ERROR) << "the handle stays unusable";
    api().close(h);
    // INVAL and not IO_ERROR, because the name no longer matches a camera that is present.
    EXPECT_EQ(api().open("sim", &h), SANE_STATUS_INVAL);
    EXPECT_TRUE(devices().empty());
}

// In the first row the camera goes 300 ms into a transfer that takes about a second, so the very
// first start fails. In the second it goes after one frame, so one scan succeeds and the next one
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, Unplug,
    ::testing::Values(
        // The cable is pulled while the frame is on the bus (a quarter frame takes a second).
        UnplugCase{"DuringTheTransfer", "throughput=100000,unplug_after_ms=300", 0},
        UnplugCase{"BetweenTwoScans", "unplug_after_frames=1", 1}),
    qvx::test::CaseName());

// --- I/O modes ---------------------------------------------------------------------------------

TEST_F(Frontend, NonBlockingReadsAndTheSelectDescriptorFollowTheStandard) {
    // Walks through one acquisition in order: the calls are refused before start, accepted after
    // it, and the data is then read by polling until EOF.
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    SANE_Int fd = -1;
    SANE_Byte buffer[65536];
    SANE_Int length = 0;
    // Before a scan there is no acquisition to set them for.
    EXPECT_EQ(api().set_io_mode(h, SANE_TRUE), SANE_STATUS_INVAL);
    EXPECT_EQ(api().get_select_fd(h, &fd), SANE_STATUS_INVAL);
    EXPECT_EQ(api().read(h, buffer, sizeof buffer, &length), SANE_STATUS_INVAL);

    ASSERT_EQ(set(h, "resolution", "25"), SANE_STATUS_GOOD);
    ASSERT_EQ(api().start(h), SANE_STATUS_GOOD);
    // The mode belongs to the running acquisition, so it is set after each start and not once for
    // the handle.
    EXPECT_EQ(api().set_io_mode(h, SANE_TRUE), SANE_STATUS_GOOD);
    ASSERT_EQ(api().get_select_fd(h, &fd), SANE_STATUS_GOOD);
    ASSERT_GE(fd, 0);
    std::size_t total = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A timeout of 0 makes poll look without waiting. The descriptor must also be readable
        // before the read that returns EOF, or a frontend waiting on it would not learn that the
        // picture has ended.
        ASSERT_EQ(poll(&p, 1, 0), 1) << "the descriptor is readable while data is there";
        const SANE_Status status = api().read(h, buffer, sizeof buffer, &length);
        if (status == SANE_STATUS_EOF) break;
        ASSERT_EQ(status, SANE_STATUS_GOOD);
        // SANE lets a non-blocking read return GOOD with length 0 when no data has arrived yet.
        // Here that is a failure, which also keeps the loop from spinning.
        ASSERT_GT(length, 0) << "a non-blocking read had nothing although the picture is there";
        total += static_cast<std::size_t>(length);
    }
    // 147,456 bytes, more than two full buffers of 65,536, so the loop makes at least three reads
    // with data.
    EXPECT_EQ(total, 256u * 192u * 3u);
    // Until cancel is called, further reads go on returning EOF and not INVAL.
    EXPECT_EQ(api().read(h, buffer, sizeof buffer, &length), SANE_STATUS_EOF);
    api().cancel(h);
    api().close(h);
}

// --- Options -----------------------------------------------------------------------------------

struct ButtonCase {
    std::string name;
    std::string option;
    // The whole list must match, so a missing word, an extra one or a different order fails the
    // row.
    std::vector<std::uint32_t> words;  // sent in this order
};

void PrintTo(const ButtonCase& row, std::ostream* out) {
    *out << row.name;
}

class Buttons : public Frontend, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(Buttons, SendTheirCommandWords) {
    const ButtonCase& c = GetParam();
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    // Opening may already have put words in the log. The number of words so far is the index of
    // the first one the button sends.
    const std::size_t before = folder_.logged_words().size();
    // The value is unused for a button. The log is read straight after this call, so the words
    // must have been sent by the time it returns.
    ASSERT_EQ(set(h, c.option, ""), SANE_STATUS_GOOD);
    const auto words = folder_.logged_words();
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + static_cast<long>(before), words.end()),
              c.words);
    api().close(h);
}

using link::make_command;
// The zoom buttons must follow their command with CMD_STOP, while the other buttons send a single
// word. Opposite buttons use the same function and differ in the argument, 0x0005 against 0x000A.
INSTANTIATE_TEST_SUITE_P(
    Table, Buttons,
    ::testing::Values(
        ButtonCase{"ZoomIn", "zoom-in", {make_command(link::FN_ZOOM, 0x0005), link::CMD_STOP}},
        ButtonCase{"ZoomOut", "zoom-out", {make_command(link::FN_ZOOM, 0x000A), link::CMD_STOP}},
        ButtonCase{"AutoFocus", "autofocus", {make_command(link::FN_AF, 0x0005)}},
        ButtonCase{"WhiteBalance", "white-balance", {make_command(link::FN_AWC, 0x0005)}},
        ButtonCase{"LampOn", "lamp-on", {make_command(link::FN_LAMP, 0x0005)}},
        ButtonCase{"LampOff", "lamp-off", {make_command(link::FN_LAMP, 0x000A)}}),
    qvx::test::CaseName());

// The same handle scans before and after the button is pressed, so the zoom must last from the
// press to the next still.
TEST_F(Frontend, ZoomingInShowsLessOfThePage) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(set(h, "resolution", "25"), SANE_STATUS_GOOD);
    const Scan wide = scan(h);
    ASSERT_EQ(set(h, "zoom-in", ""), SANE_STATUS_GOOD);
    const Scan tele = scan(h);
    ASSERT_EQ(tele.start, SANE_STATUS_GOOD);
    // A tenth of the 147,456 bytes is the limit, so a handful of changed pixels does not count as
    // a zoom.
    EXPECT_GT(differing_bytes(wide.bytes, tele.bytes), wide.bytes.size() / 10);
    api().close(h);
}

TEST_F(Frontend, EveryOptionIsDescribedAndCanBeReadOrPressed) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    SANE_Int count = 0;
    ASSERT_EQ(api().control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr), SANE_STATUS_GOOD);
    ASSERT_GT(count, 1);
    // Valid indexes run from 0 to count - 1, so count is the first one past the end and must have
    // no descriptor.
    EXPECT_EQ(api().get_option_descriptor(h, count), nullptr);
    EXPECT_EQ(api().get_option_descriptor(h, -1), nullptr);
    for (SANE_Int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor* d = api().get_option_descriptor(h, i);
        ASSERT_NE(d, nullptr);
        // A group is a heading without a value, so the checks below do not apply to it.
        if (d->type == SANE_TYPE_GROUP) continue;
        EXPECT_TRUE(d->name && *d->name) << "option " << i;
        // The standard: a settable option is also detectable.
        if (d->cap & SANE_CAP_SOFT_SELECT) {
            EXPECT_TRUE(d->cap & SANE_CAP_SOFT_DETECT) << d->name;
        }
        if (d->type == SANE_TYPE_BUTTON) continue;
        // Numbers and switches need a 4-byte word and strings need d->size bytes, so the buffer
        // takes the larger of the two.
        std::vector<char> value(static_cast<std::size_t>(std::max<SANE_Int>(d->size, 4)));
        // The loop does not ask whether an option is active, so an inactive one must give its
        // value too.
        EXPECT_EQ(api().control_option(h, i, SANE_ACTION_GET_VALUE, value.data(), nullptr),
                  SANE_STATUS_GOOD)
            << d->name;
    }
    api().close(h);
}

TEST_F(Frontend, ChangingTheModeAsksTheFrontendToReloadOptionsAndParameters) {
    SANE_Handle h = open_sim();
    ASSERT_NE(h, nullptr);
    const SANE_Int mode = option_index(h, "mode");
    // Lower case on purpose, so that the value differs from the backend's own spelling. The array
    // is writable and longer than the text because the backend writes its spelling back into it.
    char text[32] = "lineart";
    SANE_Int info = 0;
    ASSERT_EQ(api().control_option(h, mode, SANE_ACTION_SET_VALUE, text, &info), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "Lineart") << "the value taken is written back";
    // Compared as a whole, so an extra flag fails as well. INEXACT comes from the changed
    // spelling, RELOAD_OPTIONS from the threshold becoming active, and RELOAD_PARAMS from the
    // depth going from 8 bits to 1.
    EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    // Fetched after the change, as RELOAD_OPTIONS demands of a frontend; a descriptor read earlier
    // could show the old state.
    const SANE_Option_Descriptor* threshold =
        api().get_option_descriptor(h, option_index(h, "threshold"));
    EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(threshold->cap));
    api().close(h);
}

}  // namespace
}  // namespace qvx::sane::test
