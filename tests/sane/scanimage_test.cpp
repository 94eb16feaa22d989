// Debian's scanimage with the built backend: a private SANE configuration whose dll.conf names
// only qvx, LD_LIBRARY_PATH pointing at the built library, nothing installed. Pictures are read
// back with Qt's own image readers and compared with the simulated camera's frame.

#include <sane/sane.h>

#include <QImage>
#include <regex>
#include <set>

#include "platform/instance_lock.h"
#include "sane/sane_test_support.h"
#include "support/case_name.h"

namespace qvx::sane::test {
namespace {

// A full path, because Child uses posix_spawn(), which does not search PATH.
constexpr const char* SCANIMAGE = "/usr/bin/scanimage";

// Runs scanimage in a fresh ScanFolder for each test. sim() makes the camera setting,
// environment() puts the rest around it, and start() or run() launches the program, whose effect
// then shows in its exit code, its output, the files it wrote and the simulated camera's log.
class Scanimage : public ::testing::Test {
  protected:
    // GTEST_SKIP() in SetUp() also keeps the test's body from running, so the tests need no checks
    // of their own.
    void SetUp() override {
        if (QVX_SANITIZER_BUILD) {
            GTEST_SKIP() << "a backend built with a sanitizer cannot be loaded by the "
                            "uninstrumented scanimage; the frontend tests cover it here";
        }
        if (access(SCANIMAGE, X_OK) != 0) {
            GTEST_SKIP() << "scanimage is not installed (Debian package sane-utils)";
        }
        // This process takes the lock in the busy test: the same runtime folder as scanimage.
        setenv("XDG_RUNTIME_DIR", folder_.run().c_str(), 1);
    }

    // Extra options follow the log path after a comma: sim("throughput=100000") ends in
    // "camera.log,throughput=100000". The log is what ScanFolder::logged_words() reads, so a run
    // started with another camera setting leaves nothing there.
    std::string sim(const std::string& options = "") const {
        return "QVX_CAMERA=sim:busy=0,log=" + folder_.log().string() +
               (options.empty() ? "" : "," + options);
    }

    // The environment of every run; `camera` is a QVX_CAMERA=... entry or "QVX_CAMERA=".
    std::vector<std::string> environment(const std::string& camera) const {
        // Child removes a variable whose entry ends in "=", so the last two keep settings from the
        // developer's shell out of the test. The same holds for the camera when `camera` is
        // "QVX_CAMERA=".
        return {"SANE_CONFIG_DIR=" + folder_.conf().string(),
                std::string("LD_LIBRARY_PATH=") + QVX_SANE_BACKEND_FOLDER,
                "XDG_RUNTIME_DIR=" + folder_.run().string(),
                camera,
                "QVX_USB_ID=",
                "SANE_DEBUG_QVX="};
    }

    // Every run writes to the same two files, emptied at each start. Read the output before
    // starting the next program, and do not let two run at once.
    std::unique_ptr<Child> start(const std::vector<std::string>& args, const std::string& camera) {
        std::vector<std::string> argv{SCANIMAGE};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<Child>(argv, environment(camera), folder_.root() / "out",
                                             folder_.root() / "err");
        // A fatal ASSERT_ cannot be used in a function that returns a value. If the start failed,
        // wait() returns -1 and the caller's check of the exit code fails too.
        EXPECT_TRUE(child->started());
        return child;
    }

    struct Result {
        int code;
        std::string out, err;
    };
    // Waits first, because the output is complete only once the program has ended. The texts are
    // copied into the Result, so they outlive the next run, which overwrites the files.
    Result run(const std::vector<std::string>& args, const std::string& camera) {
        auto child = start(args, camera);
        Result r;
        r.code = child->wait();
        r.out = child->out();
        r.err = child->err();
        return r;
    }

    std::string file(const std::string& name) const { return (folder_.root() / name).string(); }

    ScanFolder folder_;
};

TEST_F(Scanimage, ListsTheSimulatedCamera) {
    const Result r = run({"-L"}, sim());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("device `qvx:sim' is a QVX document camera (simulated) virtual device"),
              std::string::npos)
        << r.out;
}

TEST_F(Scanimage, ListsTheSimulatedCameraOfTheConfigurationFile) {
    folder_.write_qvx_conf("sim:busy=0\n");
    // The variable is removed, so the line in qvx.conf is the only thing that can bring up the
    // simulated camera.
    const Result r = run({"-L"}, "QVX_CAMERA=");
    EXPECT_NE(r.out.find("`qvx:sim'"), std::string::npos) << r.out << r.err;
}

TEST_F(Scanimage, ListsNothingOfOursWithoutTheCameraOrASetting) {
    const Result r = run({"-L"}, "QVX_CAMERA=");
    EXPECT_EQ(r.out.find("qvx:"), std::string::npos) << r.out;
    // dll.conf names no backend but qvx, so no other driver's device can stand in the way of this
    // message.
    EXPECT_NE(r.out.find("No scanners were identified"), std::string::npos) << r.out;
}

// --- Pictures in files ---------------------------------------------------------------------------

struct FileCase {
    std::string name;
    std::vector<std::string> options;
    std::string format;  // png or pnm
    link::FrameFormat frame;
    QImage::Format decoded;  // what Qt's reader makes of it
};

void PrintTo(const FileCase& row, std::ostream* out) {
    *out << row.name;
}

// Combines the fixture, with its folder and its way of running scanimage, with a row of the table.
class Files : public Scanimage, public ::testing::WithParamInterface<FileCase> {};

TEST_P(Files, HoldTheCamerasPictureAtTheChosenSize) {
    const FileCase& c = GetParam();
    const std::string path = file("scan." + c.format);
    std::vector<std::string> args{"-d", "qvx:sim", "--format=" + c.format, "-o", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args, sim());
    ASSERT_EQ(r.code, 0) << r.err;

    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path))) << "Qt cannot read " << path;
    // Fatal, because the comparisons below index the expected picture by the image's own size and
    // would run past its end if the two differed.
    ASSERT_EQ(image.width(), c.frame.width);
    ASSERT_EQ(image.height(), c.frame.height);
    // Comes from a second simulated camera inside this process, at the frame size the row expects.
    // It has no log option, so it adds nothing to the log of scanimage's camera.
    const ReferenceFrame frame = reference_frame("busy=0", c.frame);
    // `decoded` also selects the comparison: RGB and grey are compared byte by byte, anything else
    // as black and white pixels.
    if (c.decoded == QImage::Format_RGB888) {
        // Qt's reader may hand back another layout, such as 32 bits per pixel; the conversion
        // gives three bytes per pixel in R, G, B order, like expected_rgb().
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < rgb.height(); ++y) {
            // QImage pads its lines to a multiple of four bytes, so rows are copied one at a time
            // and only as far as their pixels go.
            const auto* line = rgb.constScanLine(y);
            bytes.insert(bytes.end(), line, line + rgb.width() * 3);
        }
        // PNG and PNM lose nothing, so not a single byte may differ.
        EXPECT_EQ(differing_bytes(bytes, expected_rgb(frame, c.frame)), 0u);
        // Compares with the colours of the scene itself instead of the decoded frame, so it would
        // also catch a mistake that the backend and the reference share. The allowance of 12 per
        // channel is for what the camera's format loses.
        expect_colour_chart(bytes, c.frame.width, c.frame.height, 12);
    } else if (c.decoded == QImage::Format_Grayscale8) {
        const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < grey.height(); ++y) {
            const auto* line = grey.constScanLine(y);
            bytes.insert(bytes.end(), line, line + grey.width());
        }
        EXPECT_EQ(differing_bytes(bytes, expected_gray(frame, c.frame)), 0u);
    } else {
        // The line-art rows pass no --threshold, so 128 has to be the backend's default; a new
        // default must be followed here.
        const std::vector<bool> black = expected_black(frame, c.frame, 128);
        std::size_t wrong = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // qGray() gives 0 for a black and 255 for a white pixel, so any limit between them
                // would do. The comparison adds 1 for each pixel that disagrees.
                wrong += (qGray(image.pixel(x, y)) < 128) !=
                         black[static_cast<std::size_t>(y) * image.width() + x];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Both file formats are covered in colour, grey and line art, since scanimage writes each in its
// own way. PnmPreview sets no resolution: the preview option alone must bring the quarter frame.
INSTANTIATE_TEST_SUITE_P(
    Table, Files,
    ::testing::Values(
        FileCase{"PngFull", {}, "png", link::FRAME_FULL, QImage::Format_RGB888},
        FileCase{"PngHalf", {"--resolution", "50"}, "png", link::FRAME_HALF, QImage::Format_RGB888},
        FileCase{"PngQuarter",
                 {"--resolution", "25"},
                 "png",
                 link::FRAME_QUARTER,
                 QImage::Format_RGB888},
        FileCase{"PnmFull", {}, "pnm", link::FRAME_FULL, QImage::Format_RGB888},
        FileCase{"PnmHalf", {"--resolution", "50"}, "pnm", link::FRAME_HALF, QImage::Format_RGB888},
        FileCase{"PnmQuarter",
                 {"--resolution", "25"},
                 "pnm",
                 link::FRAME_QUARTER,
                 QImage::Format_RGB888},
        FileCase{
            "PnmPreview", {"--preview=yes"}, "pnm", link::FRAME_QUARTER, QImage::Format_RGB888},
        FileCase{"PngGrey",
                 {"--mode", "Gray", "--resolution", "50"},
                 "png",
                 link::FRAME_HALF,
                 QImage::Format_Grayscale8},
        FileCase{"PnmGrey", {"--mode", "Gray"}, "pnm", link::FRAME_FULL, QImage::Format_Grayscale8},
        FileCase{"PngLineArt", {"--mode", "Lineart"}, "png", link::FRAME_FULL, QImage::Format_Mono},
        FileCase{"PnmLineArt",
                 {"--mode", "Lineart", "--resolution", "25"},
                 "pnm",
                 link::FRAME_QUARTER,
                 QImage::Format_Mono}),
    qvx::test::CaseName());

TEST_F(Scanimage, ThreeScansInARowAreThreeFreshStills) {
    // scanimage replaces %d with the page number, counting from 1, so the files are page1.pnm to
    // page3.pnm.
    const Result r = run(
        {"-d", "qvx:sim", "--resolution", "25", "--batch=" + file("page%d.pnm"), "--batch-count=3"},
        sim());
    ASSERT_EQ(r.code, 0) << r.err;
    for (int page = 1; page <= 3; ++page) {
        QImage image;
        EXPECT_TRUE(
            image.load(QString::fromStdString(file("page" + std::to_string(page) + ".pnm"))))
            << "page " << page;
        EXPECT_EQ(image.width(), 256);
    }
    // The picture files alone could all hold one stored frame. Exactly three frame-size commands
    // in the log show that the camera was asked for a new still for each page.
    const auto words = folder_.logged_words();
    EXPECT_EQ(std::count(words.begin(), words.end(),
                         link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_QUARTER)),
              3);
}

// --- Options ----------------------------------------------------------------------------------

// How to set each option from the command line: what it needs set before it, and a value.
struct OptionUse {
    std::vector<std::string> before;
    std::string value;  // empty for a button
};

// Keyed by the long option name without its dashes. An option added to the backend needs an entry
// here, or EveryListedOptionCanBeSet fails.
const std::map<std::string, OptionUse>& option_uses() {
    static const std::map<std::string, OptionUse> uses = {
        {"mode", {{}, "Gray"}},
        {"resolution", {{}, "50"}},
        {"preview", {{}, "yes"}},
        {"effect", {{}, "Emboss"}},
        {"threshold", {{"--mode", "Lineart"}, "200"}},
        {"rotation", {{"--effect", "Rotate"}, "-45"}},
        {"sharpness", {{"--effect", "Sharpness"}, "12"}},
        {"zoom-in", {{}, ""}},
        {"zoom-out", {{}, ""}},
        {"autofocus", {{}, ""}},
        {"white-balance", {{}, ""}},
        {"lamp-on", {{}, ""}},
        {"lamp-off", {{}, ""}},
    };
    return uses;
}

TEST_F(Scanimage, EveryListedOptionCanBeSet) {
    const Result all = run({"-d", "qvx:sim", "-A"}, sim());
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.err.find("invalid"), std::string::npos) << all.err;
    std::set<std::string> listed;
    // Takes the name from an indented line: "    --preview[=(yes|no)] [no]" gives "preview", as
    // the match ends at the first character that is neither a small letter nor a hyphen.
    const std::regex option_line(R"(^\s+--([a-z-]+))");
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option_line)) listed.insert(m[1]);
    }
    std::set<std::string> known;
    for (const auto& [name, use] : option_uses()) known.insert(name);
    // Equality works both ways: it finds an option missing from the table as well as one that
    // scanimage no longer lists.
    EXPECT_EQ(listed, known) << all.out;

    for (const auto& [name, use] : option_uses()) {
        // -n makes scanimage set the options and leave without scanning, which keeps a run per
        // option quick.
        std::vector<std::string> args{"-d", "qvx:sim", "-n"};
        // Options are applied in command-line order, so what makes this one active has to come
        // first: --threshold is refused until --mode Lineart has been set.
        args.insert(args.end(), use.before.begin(), use.before.end());
        // A button is a bare flag. The others use the "=" form, which keeps a value such as -45
        // from looking like an option of its own.
        args.push_back(use.value.empty() ? "--" + name : "--" + name + "=" + use.value);
        const Result r = run(args, sim());
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << name << ": " << r.err;
    }
}

TEST_F(Scanimage, AButtonReachesTheCamera) {
    const Result r = run({"-d", "qvx:sim", "-n", "--lamp-on", "--zoom-in"}, sim());
    ASSERT_EQ(r.code, 0) << r.err;
    const auto words = folder_.logged_words();
    // A zoom step is two commands, the movement and then CMD_STOP; without the second the zoom
    // would go on moving.
    const std::vector<std::uint32_t> pressed{link::make_command(link::FN_LAMP, link::ARG_LAMP_ON),
                                             link::make_command(link::FN_ZOOM, link::ARG_ZOOM_TELE),
                                             link::CMD_STOP};
    // std::search() wants the three words next to each other and in this order, so a command
    // slipped in between fails the test; others may come before or after.
    EXPECT_NE(std::search(words.begin(), words.end(), pressed.begin(), pressed.end()), words.end());
}

// --- Cancel, busy, unplug ---------------------------------------------------------------------

TEST_F(Scanimage, InterruptDuringTheGrabCancelsTheScan) {
    // 100 kB/s: the half frame takes four seconds on the bus, within its watchdog.
    auto child = start({"-d", "qvx:sim", "--resolution", "50", "-o", file("cut.pnm")},
                       sim("throughput=100000"));
    const std::uint32_t frame_size = link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_HALF);
    // The signal has to wait for this command in the log: sent sooner, it could arrive before the
    // scan had begun and test something else.
    ASSERT_TRUE(eventually([&] { return contains(folder_.logged_words(), frame_size); }));
    // scanimage's handler of the first interrupt calls sane_cancel().
    child->signal(SIGINT);
    // scanimage exits with the SANE status, here 2. Had the signal itself ended it, wait() would
    // return 128 + 2 = 130, so the check also tells a clean cancel from a killed program.
    const int code = child->wait();
    EXPECT_EQ(code, SANE_STATUS_CANCELLED) << child->err();
    // The text stops at "cancel" so that both spellings, "canceled" and "cancelled", match.
    EXPECT_NE(child->err().find("sane_start: Operation was cancel"), std::string::npos)
        << child->err();
}

TEST_F(Scanimage, OpenIsBusyWhileAnotherProgramHoldsTheCamera) {
    // Taken in the test's own process and held until the end of the test. scanimage meets the same
    // lock because SetUp() gave both processes the same runtime folder.
    platform::InstanceLock viewer;
    ASSERT_TRUE(viewer.held()) << viewer.error();
    const Result r = run({"-d", "qvx:sim", "-o", file("busy.pnm")}, sim());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("open of device qvx:sim failed: Device busy"), std::string::npos) << r.err;
}

TEST_F(Scanimage, UnplugMidScanIsAnIoError) {
    // The slow bus keeps the transfer going long enough for the camera to vanish in the middle of
    // it; at full speed the frame could be through before the 300 ms are over.
    const Result r = run({"-d", "qvx:sim", "--resolution", "25", "-o", file("gone.pnm")},
                         sim("throughput=100000,unplug_after_ms=300"));
    // As with a cancel, the exit code is the SANE status, so this tells a lost device from any
    // other failure.
    EXPECT_EQ(r.code, SANE_STATUS_IO_ERROR) << r.err;
    EXPECT_NE(r.err.find("Error during device I/O"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qvx::sane::test
