/*
 * Runs the command-line camera tool inside the test process through run_camera_tool() and checks
 * its exit code, its two output streams and the files it leaves. The fixture gives each test a
 * fresh runtime folder and fast time, and run() empties both streams first, so they hold the text
 * of the latest call alone. One table drives the commands and their refusals, another the saved
 * stills; single tests cover zooming, the instance lock and the message log.
 */
#include "tools/qvxcam/camera_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "support/case_name.h"

namespace qvx::tools {
namespace {

// Each case runs with its own runtime folder, so the single-instance lock of a program running on
// this machine (or of a parallel test) never gets in the way.
class CameraToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvxcam-test-XXXXXX";
        // mkdtemp() replaces the X's in place, so the template has to be a writable array, and it
        // holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        // Drops a setting that the caller's environment may carry, so the cases do not depend on
        // who runs them.
        unsetenv("QVX_CAMERA");
        platform::set_time_divisor(100);
    }
    void TearDown() override {
        // The divisor outlives the fixture object, so without this a later test in the same
        // process would inherit the fast time.
        platform::set_time_divisor(1);
        std::filesystem::remove_all(dir_);
    }
    int run(std::vector<std::string> args) {
        out_.str({});
        err_.str({});
        return run_camera_tool(args, out_, err_);
    }
    std::string dir_;
    std::ostringstream out_, err_;
};

struct ToolCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* in_out;  // text expected on standard output, or empty
    const char* in_err;  // text expected on standard error, or empty
};

class CameraToolCases : public CameraToolTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(CameraToolCases, ExitCodeAndOutput) {
    const auto& c = GetParam();
    EXPECT_EQ(run(c.args), c.exit_code) << "out: " << out_.str() << "\nerr: " << err_.str();
    // Looks for a fragment, not the whole output, so the wording around it may change without
    // touching the table. The streams are still those of the run() above.
    EXPECT_NE(out_.str().find(c.in_out), std::string::npos) << out_.str();
    EXPECT_NE(err_.str().find(c.in_err), std::string::npos) << err_.str();
}

// The option appears in both spellings, as two arguments and as --camera=sim. What follows the
// colon after sim sets up the simulated camera for that case, such as an absent one or one whose
// control transfers fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraToolCases,
    ::testing::Values(
        ToolCase{
            "StatusHighSpeed", {"--camera", "sim", "status"}, EXIT_OK, "USB 2.0 high speed", ""},
        ToolCase{"StatusFullSpeed",
                 {"--camera", "sim:speed=full", "status"},
                 EXIT_OK,
                 "USB 1.1 full speed",
                 ""},
        ToolCase{"SendLampOn", {"--camera=sim", "send", "00030005"}, EXIT_OK, "", ""},
        ToolCase{
            "NoCamera", {"--camera", "sim:absent=1", "status"}, EXIT_NO_CAMERA, "", "no camera"},
        ToolCase{"CameraStaysBusy",
                 {"--camera", "sim:busy=forever", "status"},
                 EXIT_NOT_READY,
                 "",
                 "did not become ready within 101 polls"},
        ToolCase{"MalformedWord", {"--camera", "sim", "send", "zz"}, EXIT_USAGE, "", "hex digits"},
        ToolCase{
            "WordTooLong", {"--camera", "sim", "query", "123456789"}, EXIT_USAGE, "", "hex digits"},
        ToolCase{"QueryZoom", {"--camera", "sim", "query", "0x00690000"}, EXIT_OK, "698", ""},
        ToolCase{"FailedTransfer",
                 {"--camera", "sim:fail_control_after=0", "query", "00610000"},
                 EXIT_LINK_FAILED,
                 "",
                 "Error (AEP00004)"},
        ToolCase{
            "UnknownCamera", {"--camera", "webcam", "status"}, EXIT_USAGE, "", "unknown camera"},
        ToolCase{"BadSimOption", {"--camera", "sim:speed=warp", "status"}, EXIT_USAGE, "", "speed"},
        ToolCase{"UnknownCommand", {"--camera", "sim", "dance"}, EXIT_USAGE, "", "unknown command"},
        ToolCase{"ZoomNeedsDirection", {"--camera", "sim", "zoom", "up"}, EXIT_USAGE, "", "tele"},
        ToolCase{"NoArguments", {}, EXIT_USAGE, "", "usage"},
        ToolCase{"GrabNeedsAKnownSize",
                 {"--camera", "sim", "grab", "double", "x.bmp"},
                 EXIT_USAGE,
                 "",
                 "full, half or quarter"},
        ToolCase{"GrabNeedsAPictureFile",
                 {"--camera", "sim", "grab", "half", "x.png"},
                 EXIT_USAGE,
                 "",
                 ".bmp, .jpg"},
        ToolCase{"GrabNeedsAKnownMode",
                 {"--camera", "sim", "grab", "half", "x.bmp", "sepia"},
                 EXIT_USAGE,
                 "",
                 "unknown effect mode"},
        ToolCase{"GrabIntoAMissingFolder",
                 {"--camera", "sim", "grab", "quarter", "/nonexistent-folder/x.bmp"},
                 EXIT_WRITE_FAILED,
                 "",
                 "cannot write"}),
    test::CaseName());

TEST_F(CameraToolTest, ZoomTeleMovesTheZoom) {
    ASSERT_EQ(run({"--camera", "sim", "zoom", "tele", "500"}), EXIT_OK) << err_.str();
    unsigned before = 0, after = 0;
    // sscanf() returns the number of values it read, so 2 proves that both positions were printed
    // in this form. Only the direction of the move is checked, not its length.
    ASSERT_EQ(std::sscanf(out_.str().c_str(), "zoom: %u -> %u", &before, &after), 2) << out_.str();
    EXPECT_GT(after, before);
}

struct GrabCase {
    const char* name;
    const char* camera;
    const char* size;
    const char* file;
    const char* mode;
    std::uintmax_t bmp_bytes;  // 0 for a JPEG
};

// In system time: the grab's read watchdog is 5 s of it, which the fast time of the other cases
// would make 50 ms, and a busy machine (a sanitizer build under load) can take longer than that
// to draw the simulated frame.
class CameraToolGrab : public CameraToolTest, public ::testing::WithParamInterface<GrabCase> {
  protected:
    void SetUp() override {
        // The base fixture sets the divisor to 100, so the reset to 1 has to come after it.
        CameraToolTest::SetUp();
        platform::set_time_divisor(1);
    }
};

TEST_P(CameraToolGrab, SavesOneStillOfTheSize) {
    const auto& c = GetParam();
    const std::string path = dir_ + "/" + c.file;
    std::vector<std::string> args{"--camera", c.camera, "grab", c.size, path};
    // A case with an empty mode leaves the argument out altogether, which also covers the form of
    // the command without a mode.
    if (*c.mode) args.emplace_back(c.mode);
    ASSERT_EQ(run(args), EXIT_OK) << err_.str();
    ASSERT_TRUE(std::filesystem::exists(path));
    if (c.bmp_bytes) {
        EXPECT_EQ(std::filesystem::file_size(path), c.bmp_bytes);
    } else {
        // The size of a JPEG depends on how well the picture compresses, so the file is recognised
        // by its first bytes instead: the start-of-image marker FF D8 and the FF that opens the
        // next marker.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char magic[3] = {};
        ASSERT_EQ(std::fread(magic, 1, 3, f), 3u);
        std::fclose(f);
        EXPECT_EQ(magic[0], 0xFF);
        EXPECT_EQ(magic[1], 0xD8);
        EXPECT_EQ(magic[2], 0xFF);
    }
}

// A BMP has 54 bytes of headers and three bytes per pixel; rows of 1024 * 3 and 512 * 3 bytes are
// multiples of four and need no padding. Half size gives 54 + 589824 = 589878 bytes, also for the
// binarize mode. The JPEG cases cover both file endings, and the mode is given by name or by
// number.
INSTANTIATE_TEST_SUITE_P(
    Stills, CameraToolGrab,
    ::testing::Values(GrabCase{"FullBmp", "sim", "full", "full.bmp", "", 54 + 1024 * 768 * 3},
                      GrabCase{"HalfEdge", "sim", "half", "edge.bmp", "edge", 54 + 512 * 384 * 3},
                      GrabCase{"HalfSharpness", "sim", "half", "sharp.bmp", "sharpness",
                               54 + 512 * 384 * 3},
                      GrabCase{"QuarterJpeg", "sim", "quarter", "q.jpg", "bw", 0},
                      GrabCase{"FullSpeedChunks", "sim:speed=full,throughput=unlimited", "half",
                               "fs.bmp", "binarize", 54 + 512 * 384 * 3},
                      GrabCase{"GraphModeNumber", "sim", "quarter", "g.jpeg", "144", 0}),
    test::CaseName());

TEST_F(CameraToolTest, RefusesWhileAnotherProgramHoldsTheCamera) {
    // Created after SetUp() has set the runtime folder, so it competes for the same lock as the
    // tool. It must stay alive across run().
    platform::InstanceLock viewer;
    ASSERT_TRUE(viewer.held());
    EXPECT_EQ(run({"--camera", "sim", "status"}), EXIT_BUSY);
    EXPECT_NE(err_.str().find("another program"), std::string::npos);
}

TEST_F(CameraToolTest, MessagesAreLoggedForUnattendedChecks) {
    const std::string log = dir_ + "/messages.log";
    setenv("QVX_MESSAGE_LOG", log.c_str(), 1);
    run({"--camera", "sim:fail_control_after=0", "send", "00020005"});
    // Unset before the first assertion that can leave the test early, so the variable does not
    // leak into later tests.
    unsetenv("QVX_MESSAGE_LOG");
    std::FILE* f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    // One record is one line: caption, tab, text. The line break inside the text is expected as a
    // backslash and an n, so a single fgets() gets the whole record.
    EXPECT_EQ(
        std::string(line),
        "Error (AEP00003)\tUSB통신에 문제가 발생하여 프로그램을 종료합니다.\\nUSB케이블이 빠졌거나 "
        "세트 전원이 꺼져있는지 확인해보세요!  \n");
}

}  // namespace
}  // namespace qvx::tools
