// The manual page and the configuration file that ship with the backend agree with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "sane/device_config.h"
#include "sane/scan_options.h"

namespace qvx::sane {
namespace {

// A file that cannot be opened gives an empty string and no error, so the callers assert that the
// text is not empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "zoom-in" as a man page writes it on a command line: \-\-zoom\-in.
std::string as_man_option(const std::string& name) {
    std::string text = "\\-\\-";
    for (char c : name) {
        if (c == '-') text += '\\';
        text += c;
    }
    return text;
}

TEST(ManPage, DescribesEveryOption) {
    const std::string page = read_file(QVX_SANE_MAN_PAGE);
    ASSERT_FALSE(page.empty()) << QVX_SANE_MAN_PAGE;
    ScanOptions options;
    // Starts at 1 because option 0 of a SANE device holds the number of options and is not a
    // setting.
    for (int i = 1; i < OPTION_COUNT; ++i) {
        const SANE_Option_Descriptor* d = options.descriptor(i);
        if (d->type == SANE_TYPE_GROUP) continue;
        EXPECT_NE(page.find(as_man_option(d->name)), std::string::npos) << d->name;
    }
    for (const char* word : {"qvx:usb", "qvx:sim", "QVX_CAMERA", "SANE_CONFIG_DIR", "qvx.conf"}) {
        EXPECT_NE(page.find(word), std::string::npos) << word;
    }
}

TEST(ManPage, FormatsWithoutWarnings) {
    // -z drops the formatted page and -ww turns on the warnings. 2>&1 is needed because popen's
    // pipe carries standard output alone, and the warnings go to standard error.
    const std::string command = std::string("groff -man -ww -z ") + QVX_SANE_MAN_PAGE + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // The output is read to its end first, so that groff cannot block on a full pipe. The shell
    // exits with 127 when it does not find a command.
    const int status = pclose(pipe);
    if (WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    EXPECT_EQ(status, 0) << output;
    // groff can warn and still exit with 0, so the output must be empty as well.
    EXPECT_EQ(output, "");
}

TEST(ShippedConfiguration, OffersNoSimulatedCameraAndReadsCleanly) {
    const std::string page = QVX_SANE_MAN_PAGE;
    // The configuration file is looked for in the manual page's folder: /a/b.5 leads to
    // /a/qvx.conf.
    const std::string conf = page.substr(0, page.rfind('/')) + "/qvx.conf";
    const std::string text = read_file(conf);
    ASSERT_FALSE(text.empty()) << conf;
    const DeviceConfig config = parse_device_config(text, nullptr, nullptr);
    EXPECT_FALSE(config.sim_choice);
    EXPECT_EQ(config.usb_ids, "");
    EXPECT_TRUE(config.warnings.empty());
    // Each commented example is a line the backend understands.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "#sim" is taken as an example and "# text" as prose. The size test comes first so that
        // line[1] exists, and it passes over a lone "#".
        if (line.size() < 2 || line[0] != '#' || line[1] == ' ') continue;
        EXPECT_TRUE(parse_device_config(line.substr(1), nullptr, nullptr).warnings.empty()) << line;
    }
}

}  // namespace
}  // namespace qvx::sane
