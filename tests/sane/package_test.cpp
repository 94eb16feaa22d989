// The library as it ships: what it exports, and where `cmake --install` puts it and its files.

#include <set>

#include "sane/sane_test_support.h"

namespace qvx::sane::test {
namespace {

bool have(const char* program) {
    // X_OK asks whether this user may execute the file, so a program that is absent and one that
    // is not executable both count as missing.
    return access(program, X_OK) == 0;
}

TEST(Package, ExportsOnlyTheBackendsEntryPoints) {
    if (!have("/usr/bin/nm")) GTEST_SKIP() << "nm is not installed (Debian package binutils)";
    ScanFolder folder;
    // Child starts its first argument with posix_spawn(), which does not search PATH, hence the
    // full path. -D reads the dynamic symbol table, and --defined-only leaves out symbols the
    // library merely imports.
    Child nm({"/usr/bin/nm", "-D", "--defined-only", QVX_SANE_BACKEND}, {}, folder.root() / "out",
             folder.root() / "err");
    ASSERT_EQ(nm.wait(), 0) << nm.err();
    std::set<std::string> exported;
    std::istringstream lines(nm.out());
    for (std::string line; std::getline(lines, line);) {
        // The name is what follows the last space: "0000000000001120 T sane_qvx_init" gives
        // "sane_qvx_init". For a line without a space, npos + 1 wraps to 0 and the whole line is
        // taken.
        exported.insert(line.substr(line.rfind(' ') + 1));
    }
    const std::set<std::string> expected = {
        "sane_qvx_init",           "sane_qvx_exit",           "sane_qvx_get_devices",
        "sane_qvx_open",           "sane_qvx_close",          "sane_qvx_get_option_descriptor",
        "sane_qvx_control_option", "sane_qvx_get_parameters", "sane_qvx_start",
        "sane_qvx_read",           "sane_qvx_cancel",         "sane_qvx_set_io_mode",
        "sane_qvx_get_select_fd",  "sane_qvx_strstatus"};
    // Comparing whole sets fails both for a missing entry point and for an internal symbol that
    // leaks out.
    EXPECT_EQ(exported, expected);
}

TEST(Package, InstallsBesideDebiansBackendsAndNamesItselfToTheLoader) {
    ScanFolder folder;
    const fs::path root = folder.root() / "root";
    // DESTDIR goes in front of the prefix, so files meant for /usr land in root/usr and the real
    // system stays untouched.
    Child install(
        {QVX_CMAKE, "--install", QVX_BUILD_DIR, "--component", "sane", "--prefix", "/usr"},
        {"DESTDIR=" + root.string()}, folder.root() / "out", folder.root() / "err");
    ASSERT_EQ(install.wait(), 0) << install.out() << install.err();

    const fs::path backends = root / "usr" / QVX_SANE_BACKEND_DIR;
    EXPECT_TRUE(fs::exists(backends / "libsane-qvx.so.1"));
    EXPECT_FALSE(fs::exists(backends / "libsane-qvx.so")) << "a backend needs no link-time name";
    // Appending an absolute path with / would replace root altogether. relative_path() turns
    // /etc/sane.d into etc/sane.d, which stays below it.
    const fs::path config = root / fs::path(QVX_SANE_CONFIG_DIR).relative_path();
    EXPECT_EQ(Child::read_all(config / "dll.d" / "qvx"), "qvx\n");
    EXPECT_TRUE(fs::exists(config / "qvx.conf"));
    EXPECT_TRUE(fs::exists(root / "usr/share/man/man5/sane-qvx.5"));

    // The folder is the one Debian's own backends are in.
    const fs::path system = fs::path("/usr") / QVX_SANE_BACKEND_DIR;
    // The checks of the staged files have run by now; what follows needs Debian's own backends to
    // compare with.
    if (!fs::exists(system / "libsane-test.so.1")) {
        GTEST_SKIP() << "Debian's SANE backends (libsane1) are not installed in " << system;
    }
    EXPECT_EQ(std::string(QVX_SANE_CONFIG_DIR), "/etc/sane.d");

    // SANE's loader finds it through the installed dll.d entry alone.
    if (QVX_SANITIZER_BUILD || !have("/usr/bin/scanimage")) return;
    const fs::path run = folder.root() / "run";
    fs::create_directory(run);
    Child list({"/usr/bin/scanimage", "-L"},
               {"SANE_CONFIG_DIR=" + config.string(), "LD_LIBRARY_PATH=" + backends.string(),
                "XDG_RUNTIME_DIR=" + run.string(), "QVX_CAMERA=sim:busy=0"},
               folder.root() / "list.out", folder.root() / "list.err");
    EXPECT_EQ(list.wait(), 0) << list.err();
    EXPECT_NE(list.out().find("`qvx:sim'"), std::string::npos) << list.out() << list.err();
}

}  // namespace
}  // namespace qvx::sane::test
