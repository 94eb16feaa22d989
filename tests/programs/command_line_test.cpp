// Every program's command line as one table: --help and --version (which need no display),
// options the program does not know, arguments it does not take, an option without its value;
// and how the windowed programs end when the camera is missing, busy or unplugged: a status that
// says why, and the message box's text on standard error as well as in the box.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/messages.h"
#include "platform/instance_lock.h"
#include "qvx_version.h"
#include "support/case_name.h"
#include "support/program_run.h"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;

const std::string VIEW = QVX_VIEW;
const std::string AVICAP = QVX_AVICAP;
const std::string CAM = QVX_CAM;
const std::string USBIP_CAMERA = QVX_USBIP_CAMERA;

// The first line of the link-lost text, which the missing and unplugged camera show.
const std::string LINK_LOST_LINE =
    std::string(link::LINK_LOST_TEXT.substr(0, link::LINK_LOST_TEXT.find('\n')));

// One row of the table. It is filled by position, so a new field goes at the end with a default,
// as lock_taken has; anywhere else it would shift the values of the rows.
struct CommandCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    // The numbers belong to each program: a busy camera is 4 for the viewer and the recorder but 5
    // for the camera tool, while the recorder uses 5 for a camera at full speed. A camera missing
    // at the start gives 2 in all three.
    int exit_code;
    // Substrings, each of which must occur somewhere; their order is not checked. With an empty
    // list a failing program must print nothing here, while for exit status 0 nothing is checked.
    std::vector<std::string> in_out;  // texts expected on standard output
    std::vector<std::string> in_err;  // texts expected on standard error
    bool lock_taken = false;          // another program holds the camera
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
// would list the raw bytes of the struct instead of the case's name.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives each case its own folder for the lock, the home and the configuration, so that a program
// already running in the user's session or a second test process cannot change an exit status.
class ProgramCommandLine : public ::testing::TestWithParam<CommandCase> {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/qvx-program-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "run");
        // create_directory leaves the mode to the umask, for example 0755 with a umask of 022. The
        // XDG rules want a runtime folder that only its owner can enter, hence the explicit 0700.
        chmod((dir_ / "run").c_str(), 0700);
        fs::create_directory(dir_ / "home");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The lock in the programs' own runtime folder, taken as another program would take it.
    std::unique_ptr<platform::InstanceLock> take_lock() {
        // The lock object takes its folder from the environment of this process, so the variable
        // points to the test's folder just while the object is built and is put back before
        // returning.
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // A copy, because setenv may invalidate the text that getenv returned. After this line the
        // pointer serves only to tell an unset variable from a set one.
        const std::string saved = old ? old : "";
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        auto lock = std::make_unique<platform::InstanceLock>();
        if (old) {
            // A variable that was set but empty comes back as empty, not as unset.
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        // The lock lasts as long as this pointer: the caller has to keep it until the program has
        // ended.
        return lock;
    }

    fs::path dir_;
};

TEST_P(ProgramCommandLine, ExitStatusAndOutput) {
    const CommandCase& c = GetParam();
    // Declared outside the if so that it holds the lock until the end of the test; inside, it
    // would be released before the program starts.
    std::unique_ptr<platform::InstanceLock> other;
    if (c.lock_taken) {
        other = take_lock();
        // Without the lock the program would find the camera free and the row would fail with a
        // puzzling status, so the test stops here with the lock's own error.
        ASSERT_TRUE(other->held()) << other->error();
    }
    // No display for the programs: --help and --version must not need one, and the windows
    // open on the offscreen platform where they open at all. Each message box closes by itself.
    // The texts are the programs' own Korean ones, whatever the machine's locale.
    const ProgramResult run = run_program(
        c.program, c.args,
        {"DISPLAY=", "WAYLAND_DISPLAY=",
         "QT_QPA_PLATFORM=offscreen:configfile=" QVX_OFFSCREEN_SCREEN, "QVX_CAMERA=", "QVX_LANG=ko",
         "QVX_MESSAGE_AUTOCLOSE=20", "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
         "HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "home").string()},
        dir_);
    EXPECT_EQ(run.exit_code, c.exit_code) << "out: " << run.out << "\nerr: " << run.err;
    for (const std::string& text : c.in_out)
        EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in:\n"
                                                         << run.out;
    for (const std::string& text : c.in_err)
        EXPECT_NE(run.err.find(text), std::string::npos) << "no \"" << text << "\" in:\n"
                                                         << run.err;
    // ViewUnknownOption, with status 1 and no in_out, is checked here: its complaint must not leak
    // into standard output. CamCameraBetweenWords has no in_out either but ends with 0, so its
    // output is left open.
    if (c.in_out.empty() && c.exit_code != 0) {
        EXPECT_EQ(run.out, "");
    }
}

// A std::string so that the rows can write "qvxview " + VERSION; two literals cannot be joined
// with a plus.
const std::string VERSION = QVX_VERSION;

// gtest needs unique names of letters, digits and underscores from the generator at the end, so no
// two rows may share a name. The --camera rows cover both spellings, --camera=sim and --camera
// sim. For the camera tool, --camera followed by --help is a missing value with status 1, not a
// request for help. The simulated camera separates two ways to lose the link: with absent=1 it is
// missing from the start and the status is 2, with unplug_after_frames=5 it goes away later and
// the status is 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramCommandLine,
    ::testing::Values(
        // --- the viewer
        CommandCase{
            "ViewHelp", VIEW, {"--help"}, 0, {"Usage: qvxview", "--camera", "Exit status:"}, {}},
        CommandCase{
            "ViewHelpAfterAnOption", VIEW, {"--camera", "sim", "-h"}, 0, {"Usage: qvxview"}, {}},
        CommandCase{"ViewVersion", VIEW, {"--version"}, 0, {"qvxview " + VERSION}, {}},
        CommandCase{"ViewUnknownOption",
                    VIEW,
                    {"--bogus"},
                    1,
                    {},
                    {"qvxview: Unknown option 'bogus'", "--help"}},
        CommandCase{"ViewExtraArgument",
                    VIEW,
                    {"picture.jpg"},
                    1,
                    {},
                    {"unexpected argument \"picture.jpg\""}},
        CommandCase{
            "ViewCameraWithoutValue", VIEW, {"--camera"}, 1, {}, {"--camera needs a value"}},
        CommandCase{"ViewUnknownCamera",
                    VIEW,
                    {"--camera", "webcam"},
                    2,
                    {},
                    {"unknown camera", "Error (AHL00001)"}},
        CommandCase{"ViewNoCamera",
                    VIEW,
                    {"--camera", "sim:absent=1"},
                    2,
                    {},
                    {"qvxview: Error (AHL00001): ", LINK_LOST_LINE}},
        CommandCase{
            "ViewCameraBusy", VIEW, {"--camera=sim"}, 4, {}, {"qvxview: Error (AWN00001): "}, true},
        CommandCase{"ViewUnplugged",
                    VIEW,
                    {"--camera", "sim:busy=0,unplug_after_frames=5"},
                    3,
                    {},
                    {"qvxview: ", LINK_LOST_LINE}},
        // --- the recorder
        CommandCase{"RecorderHelp",
                    AVICAP,
                    {"--help"},
                    0,
                    {"Usage: qvxavicap", "--camera", "Exit status:"},
                    {}},
        CommandCase{"RecorderVersion", AVICAP, {"-v"}, 0, {"qvxavicap " + VERSION}, {}},
        CommandCase{"RecorderUnknownOption",
                    AVICAP,
                    {"--bogus"},
                    1,
                    {},
                    {"qvxavicap: Unknown option 'bogus'"}},
        CommandCase{"RecorderExtraArgument",
                    AVICAP,
                    {"out.avi"},
                    1,
                    {},
                    {"unexpected argument \"out.avi\""}},
        CommandCase{
            "RecorderCameraWithoutValue", AVICAP, {"--camera="}, 1, {}, {"--camera needs a value"}},
        CommandCase{"RecorderNoCamera",
                    AVICAP,
                    {"--camera", "sim:absent=1"},
                    2,
                    {},
                    {"qvxavicap: Error (AHL00001): ", LINK_LOST_LINE}},
        CommandCase{"RecorderCameraBusy",
                    AVICAP,
                    {"--camera", "sim"},
                    4,
                    {},
                    {"qvxavicap: Error (AWN00001): "},
                    true},
        CommandCase{"RecorderUnplugged",
                    AVICAP,
                    {"--camera", "sim:busy=0,unplug_after_frames=5"},
                    3,
                    {},
                    {"qvxavicap: ", LINK_LOST_LINE}},
        CommandCase{"RecorderFullSpeed",
                    AVICAP,
                    {"--camera", "sim:speed=full"},
                    5,
                    {},
                    {"qvxavicap: Error (USB00001): "}},
        // --- the camera tool: options anywhere, its exit statuses in the help
        CommandCase{"CamHelp",
                    CAM,
                    {"--help"},
                    0,
                    {"usage: qvxcam", "exit status:", "5  another program"},
                    {}},
        CommandCase{"CamHelpAfterACommand", CAM, {"status", "-h"}, 0, {"usage: qvxcam"}, {}},
        CommandCase{"CamVersion", CAM, {"--version"}, 0, {"qvxcam " + VERSION}, {}},
        CommandCase{"CamNoCommand", CAM, {}, 1, {}, {"usage: qvxcam"}},
        CommandCase{
            "CamUnknownOption", CAM, {"--bogus", "status"}, 1, {}, {"unknown option \"--bogus\""}},
        CommandCase{"CamUnknownCommand", CAM, {"dance"}, 1, {}, {"unknown command \"dance\""}},
        CommandCase{"CamCameraWithoutValue",
                    CAM,
                    {"status", "--camera"},
                    1,
                    {},
                    {"--camera needs a value"}},
        CommandCase{"CamCameraBeforeAnOption",
                    CAM,
                    {"--camera", "--help"},
                    1,
                    {},
                    {"--camera needs a value"}},
        CommandCase{"CamCameraAfterTheCommand",
                    CAM,
                    {"status", "--camera", "sim:busy=0"},
                    0,
                    {"USB 2.0 high speed"},
                    {}},
        CommandCase{
            "CamCameraBetweenWords", CAM, {"zoom", "--camera=sim:busy=0", "stop"}, 0, {}, {}},
        CommandCase{"CamExtraArgument",
                    CAM,
                    {"--camera", "sim", "status", "now"},
                    1,
                    {},
                    {"status takes no arguments (got \"now\")"}},
        CommandCase{"CamExtraWord",
                    CAM,
                    {"--camera", "sim", "send", "00030005", "00030006"},
                    1,
                    {},
                    {"got also \"00030006\""}},
        CommandCase{
            "CamNoCamera", CAM, {"--camera", "sim:absent=1", "status"}, 2, {}, {"no camera"}},
        CommandCase{"CamCameraBusy",
                    CAM,
                    {"--camera", "sim", "status"},
                    5,
                    {},
                    {"another program is using the camera"},
                    true},
        CommandCase{"CamWriteFailsInWords",
                    CAM,
                    {"--camera", "sim:busy=0", "grab", "quarter", "/nonexistent-folder/x.bmp"},
                    6,
                    {},
                    {"the folder /nonexistent-folder does not exist"}},
        // --- the simulated camera's USB/IP server
        CommandCase{"UsbipHelp", USBIP_CAMERA, {"--help"}, 0, {"usage: qvx-usbip-camera"}, {}},
        CommandCase{
            "UsbipVersion", USBIP_CAMERA, {"--version"}, 0, {"qvx-usbip-camera " + VERSION}, {}},
        CommandCase{
            "UsbipUnknownOption", USBIP_CAMERA, {"--bogus"}, 1, {}, {"usage: qvx-usbip-camera"}},
        CommandCase{"UsbipOptionWithoutValue",
                    USBIP_CAMERA,
                    {"--listen"},
                    1,
                    {},
                    {"--listen needs a value"}}),
    CaseName{});

}  // namespace
}  // namespace qvx::test
