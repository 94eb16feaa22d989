// The built data source library, loaded the way the source manager loads it and driven the way
// TWAIN applications drive it: this test plays both, with the stand-in source manager named by
// QVX_TWAIN_DSM taking the notifications and the simulated camera named by QVX_CAMERA.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/convert.h"
#include "sim/picture.h"
#include "tests/support/case_name.h"
#include "tests/twain/library_host.h"
#include "tests/twain/packed_value.h"
#include "tests/twain/stand_in_dsm.h"
#include "twain/twain_types.h"

namespace qvx::twain {
namespace {

using testing::expected_still;
using testing::Loaded;
using testing::make_temp;
using testing::notifications_of;
using testing::read_file;
using testing::ScanCase;
using testing::SCANS;
using testing::wait_for;
using HostEnvironment = testing::LibraryHost;

constexpr TW_UINT32 SOURCE_ID = testing::LIBRARY_SOURCE_ID;
constexpr TW_UINT32 APP_ID = testing::LIBRARY_APP_ID;
const std::filesystem::path LIBRARY = testing::LIBRARY;

// The process the library is loaded into: the simulated camera, the stand-in source manager and
// a message log (library_host.h).
class LibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { HostEnvironment::set_up("sim:busy=0"); }
    void TearDown() override { HostEnvironment::tear_down(); }
};

// The initialiser registers the environment before main runs, which is why a namespace-scope
// variable is used. Googletest takes ownership of the object, so nothing here deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

std::filesystem::path temp_dir() {
    return HostEnvironment::temp();
}

// Runs the command through the shell and returns what it wrote to standard output; callers add
// 2>&1 when they want the error text too. The status is the wait status from pclose, so 0 means a
// clean exit but exit code 1 arrives as 256. It is -1 when the pipe could not be opened.
std::string run(const std::string& command, int* status) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        *status = ::pclose(p);
    } else {
        *status = -1;
    }
    return out;
}

// --- The library file -------------------------------------------------------------------------

TEST(Library, ExportsOnlyDsEntry) {
    int status = 0;
    const std::string out = run("nm -D --defined-only '" + LIBRARY.string() + "' 2>&1", &status);
    // Both conditions are needed: a shell without nm fails with "not found" and skips the test,
    // while any other failure must reach the assertion below.
    if (status != 0 && out.find("not found") != std::string::npos) GTEST_SKIP() << "no nm here";
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A defined symbol is listed as address, kind letter and name, so only lines with all
        // three fields count. A line such as "0000000000001139 T DS_Entry" contributes "DS_Entry".
        if (fields >> address >> kind >> name) names.insert(name);
    }
    EXPECT_EQ(names, std::set<std::string>{"DS_Entry"});
}

TEST(Library, IsAnX8664SharedObjectWithDsInItsName) {
    EXPECT_NE(LIBRARY.filename().string().find(".ds"), std::string::npos);
    const auto bytes = read_file(LIBRARY);
    // The header is copied out of the file's bytes below, so a shorter file has to stop the test
    // here.
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(header.e_type, ET_DYN);
    EXPECT_EQ(header.e_machine, EM_X86_64);
    int status = 0;
    const std::string out = run("file -L '" + LIBRARY.string() + "' 2>&1", &status);
    // The file utility is optional: when it is absent or fails, the ELF header checks above stand
    // alone.
    if (status == 0) {
        EXPECT_NE(out.find("x86-64"), std::string::npos) << out;
    }
}

// The first load moves ICAP_UNITS away from its default and is then closed and unloaded; the
// second must see the default again. The unload is asserted because a library still mapped would
// be handed back by dlopen with its old globals, and the second half would then test nothing new.
TEST(Library, EveryLoadStartsAfresh) {
    {
        Loaded first;
        ASSERT_TRUE(first.ok());
        ASSERT_EQ(first.open(), TWRC_SUCCESS);
        ASSERT_EQ(first.set_onevalue(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
        TW_IDENTITY id{};
        ASSERT_EQ(first.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
        ASSERT_TRUE(first.unload()) << "the library stays in memory after dlclose";
    }
    Loaded second;
    ASSERT_TRUE(second.ok());
    TW_IDENTITY id{};
    ASSERT_EQ(second.read_identity(&id), TWRC_SUCCESS);
    // The identity is read before open(), when no source manager has assigned an Id yet.
    EXPECT_EQ(testing::value(id.Id), 0u);
    EXPECT_STREQ(id.ProductName, "QVX TWAIN Data Source");
    ASSERT_EQ(second.open(), TWRC_SUCCESS);
    EXPECT_EQ(second.current(ICAP_UNITS), TWUN_INCHES);
    EXPECT_EQ(second.current(CAP_FEEDERLOADED), TW_TRUE);
}

TEST(Library, TheGeneralFailureBoxGoesToTheMessageLog) {
    Loaded source;
    ASSERT_TRUE(source.ok());
    TW_IDENTITY id{};
    // MSG_USERSELECT is an operation of the source manager, not of a source, so it serves here as
    // a request the source has to refuse. The condition code is fetched straight after the failure
    // it explains.
    EXPECT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    const auto log = read_file(std::getenv("QVX_MESSAGE_LOG"));
    const std::string text(log.begin(), log.end());
    EXPECT_NE(text.find("Error (TWN00001)\tGeneral failure in response to DAT_IDENTITY.  \n"),
              std::string::npos)
        << text;
}

// --- A whole scan -------------------------------------------------------------------------------

// Scans as an application does and returns the picture's rows bottom row first, blue-green-red
// (how the native transfer and the file hold them).
std::vector<std::uint8_t> scan(Loaded& source, TW_UINT16 mechanism) {
    std::vector<std::uint8_t> pixels;
    // Comes before open() because the first notification and the final count of close requests are
    // read as belonging to this scan alone.
    HostEnvironment::reset();
    EXPECT_EQ(source.open(), TWRC_SUCCESS);

    // Negotiation.
    TW_CAPABILITY caps{CAP_SUPPORTEDCAPS, 0, nullptr};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &caps), TWRC_SUCCESS);
    EXPECT_EQ(caps.ConType, TWON_ARRAY);
    // The application owns the container that MSG_GET returns. Freeing null is harmless, so a
    // failed call needs no branch.
    std::free(caps.hContainer);
    EXPECT_EQ(source.set_onevalue(ICAP_XFERMECH, TWTY_UINT16, mechanism), TWRC_SUCCESS);
    EXPECT_EQ(source.current(ICAP_XFERMECH), mechanism);
    // One transfer is agreed here, which is why MSG_ENDXFER must report 0 pending at the end.
    EXPECT_EQ(source.set_onevalue(CAP_XFERCOUNT, TWTY_INT16, 1), TWRC_SUCCESS);
    const auto file = temp_dir() / "scan.bmp";
    // Only the file mechanism needs a destination, and it is set before enabling, while the source
    // still accepts negotiation.
    if (mechanism == TWSX_FILE) {
        TW_SETUPFILEXFER setup{};
        std::strcpy(setup.FileName, file.c_str());
        setup.Format = TWFF_BMP;
        EXPECT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    }

    // Enable without a user interface and wait for the callback.
    TW_USERINTERFACE ui{0, 0, nullptr};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    if (!wait_for(MSG_XFERREADY)) {
        ADD_FAILURE() << "no MSG_XFERREADY";
        return pixels;
    }
    StandInNotification note{};
    EXPECT_TRUE(HostEnvironment::get(0, &note));
    EXPECT_EQ(note.origin_id, SOURCE_ID);
    EXPECT_EQ(note.dest_id, APP_ID);
    EXPECT_EQ(note.dat, DAT_NULL);

    // The branches below rely on these numbers: 512 * 384 pixels of 3 bytes make 589824 bytes.
    TW_IMAGEINFO info{};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(testing::value(info.ImageWidth), 512);
    EXPECT_EQ(testing::value(info.ImageLength), 384);
    EXPECT_EQ(info.BitsPerPixel, 24);

    if (mechanism == TWSX_NATIVE) {
        TW_HANDLE handle = nullptr;
        EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
        if (handle) {
            const auto* dib = static_cast<const std::uint8_t*>(handle);
            // The handle holds a 40-byte bitmap header followed directly by the pixels, as 24-bit
            // pictures need no colour table. Rows are 512 * 3 = 1536 bytes, already a multiple of
            // 4, so there is no padding to strip. The block is freed here because ownership passed
            // to the application.
            pixels.assign(dib + 40, dib + 40 + 512 * 384 * 3);
            std::free(handle);
        }
    } else if (mechanism == TWSX_MEMORY) {
        TW_SETUPMEMXFER setup{};
        EXPECT_EQ(source.call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
        // One buffer of the smallest size the source accepts is reused for each strip, so its
        // bytes are appended to top_down before the next call overwrites them.
        std::vector<std::uint8_t> buffer(setup.MinBufSize);
        std::vector<std::uint8_t> top_down;
        // TWRC_SUCCESS means more strips follow and TWRC_XFERDONE marks the last one; any other
        // code fails the check and also ends the loop.
        for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS;) {
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, setup.MinBufSize, buffer.data()};
            rc = source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
            EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
            // Strips must arrive in order and without gaps, so this is checked before appending.
            // With 1536-byte rows, a strip at YOffset 10 must find 15360 bytes already collected.
            EXPECT_EQ(xfer.YOffset * xfer.BytesPerRow, top_down.size());
            top_down.insert(top_down.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
        }
        // Back to the bitmap's own order: bottom row first, blue-green-red.
        const std::size_t row = 512 * 3;
        EXPECT_EQ(top_down.size(), 384 * row);
        pixels.resize(top_down.size());
        // The size is part of the loop condition so that an incomplete transfer is never read past
        // its end. Row 0 of the result comes from row 383 of the strips, and row 383 from row 0.
        for (std::size_t y = 0; y < 384 && top_down.size() == 384 * row; ++y) {
            const std::uint8_t* from = top_down.data() + (383 - y) * row;
            std::uint8_t* to = pixels.data() + y * row;
            for (std::size_t x = 0; x < 512; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
    } else {
        // The picture goes to the file named during negotiation, so the call carries no data.
        EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
        const auto bytes = read_file(file);
        // A 14-byte file header and a 40-byte bitmap header precede the pixels, giving 54 + 589824
        // = 589878 bytes.
        EXPECT_EQ(bytes.size(), 54u + 512 * 384 * 3);
        if (bytes.size() == 54u + 512 * 384 * 3) pixels.assign(bytes.begin() + 54, bytes.end());
    }

    // Count starts at a value that is not 0, so a source that leaves the structure untouched fails
    // the check below.
    TW_PENDINGXFERS pending{0x5555, 0};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    TW_IDENTITY id{};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
    // Without a user interface nobody can ask to close, so the whole scan must pass without a
    // close request.
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 0);
    return pixels;
}

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, DeliversTheCamerasStill) {
    {
        // The source manager reads the identity in a load of its own first.
        Loaded probe;
        ASSERT_TRUE(probe.ok());
        TW_IDENTITY id{};
        ASSERT_EQ(probe.read_identity(&id), TWRC_SUCCESS);
        EXPECT_EQ(id.SupportedGroups & DF_DS2, 0u) << "a 1.x source: no entry-point message";
    }
    Loaded source;
    ASSERT_TRUE(source.ok());
    const auto pixels = scan(source, GetParam().mechanism);
    const auto still = expected_still();
    // Sizes are asserted first for a readable failure. The contents are then compared inside
    // EXPECT_TRUE, which keeps a mismatch from printing both pictures byte by byte.
    ASSERT_EQ(pixels.size(), still.size());
    EXPECT_TRUE(pixels == still) << "the transferred picture is the camera's still";
    EXPECT_TRUE(source.unload());
}

INSTANTIATE_TEST_SUITE_P(Library, Scan, ::testing::ValuesIn(SCANS), test::CaseName{});

// --- Installation
// ---------------------------------------------------------------------------------

TEST(Library, InstallsBesideItsTemplatesUnderTheSourceManagersFolder) {
    const auto prefix = make_temp("prefix");
    int status = 0;
    // The single quotes keep paths with spaces as one argument each, and only the named component
    // is installed.
    const std::string out =
        run(std::string("'") + QVX_CMAKE_COMMAND + "' --install '" + QVX_BINARY_DIR +
                "' --component qvxtwain --prefix '" + prefix.string() + "' 2>&1",
            &status);
    ASSERT_EQ(status, 0) << out;
    const auto folder = prefix / "lib" / "twain" / "qvx";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "qvxtwain.ds")) << out;
    // Each size is the 54 header bytes plus 3 bytes a pixel; the half picture, for example, takes
    // 54 + 589824 = 589878. All three row lengths are multiples of 4, so no padding is counted.
    const std::pair<const char*, std::uintmax_t> templates[] = {
        {"XGA_FULL.bmp", 54 + 1024 * 768 * 3},
        {"XGA_HALF.bmp", 54 + 512 * 384 * 3},
        {"XGA_QUAT.bmp", 54 + 256 * 192 * 3},
    };
    for (const auto& [name, size] : templates) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
        std::error_code error;
        // The overload with an error code returns the largest uintmax_t for a missing file, so the
        // comparison fails instead of an exception ending the test.
        EXPECT_EQ(std::filesystem::file_size(folder / name, error), size) << name;
    }
    // Loaded from there, it finds its templates beside itself.
    {
        // The inner scope ends the use of the installed library before its folder is removed.
        Loaded installed(folder / "qvxtwain.ds");
        ASSERT_TRUE(installed.ok());
        const auto pixels = scan(installed, TWSX_NATIVE);
        EXPECT_TRUE(pixels == expected_still());
    }
    std::error_code ignored;
    std::filesystem::remove_all(prefix, ignored);
}

}  // namespace
}  // namespace qvx::twain
