#pragma once

// What the view panel's tests share, whichever host they play: one load of the built library per
// case, opened, on a simulated camera that logs the command words it receives.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/twain/library_host.h"

namespace qvx::twain::testing {

// The command words a simulated camera logged to `log`, in order.
inline std::vector<std::uint32_t> logged_camera_words(const std::filesystem::path& log) {
    std::vector<std::uint32_t> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
    }
    return out;
}

// How many of those words are camera function `function`.
inline int logged_words_of(const std::filesystem::path& log, std::uint16_t function) {
    int n = 0;
    for (const std::uint32_t word : logged_camera_words(log)) {
        if (static_cast<std::uint16_t>(word >> 16) == function) ++n;
    }
    return n;
}

class OpenedPanelSource : public ::testing::Test {
  protected:
    explicit OpenedPanelSource(std::filesystem::path camera_log)
        : camera_log_(std::move(camera_log)) {}

    void SetUp() override {
        LibraryHost::reset();
        std::error_code ignored;
        std::filesystem::remove(LibraryHost::message_log(), ignored);
        std::filesystem::remove(camera_log_, ignored);
        use_camera("");
        source_ = std::make_unique<Loaded>();
        ASSERT_TRUE(source_->ok());
        ASSERT_EQ(source_->open(), TWRC_SUCCESS);
    }
    // Disables the source if the case left it enabled, and closes it; unloading it is the
    // suite's, which knows whether the library may leave the process.
    void disable_and_close() {
        if (enabled_) {
            EXPECT_EQ(source_->disable(), TWRC_SUCCESS);
        }
        if (source_) {
            EXPECT_EQ(source_->close(), TWRC_SUCCESS);
        }
    }

    // The simulated camera of the next open, with `options` beside the log.
    void use_camera(const std::string& options) const {
        const std::string camera =
            "sim:busy=0,log=" + camera_log_.string() + (options.empty() ? "" : "," + options);
        ::setenv("QVX_CAMERA", camera.c_str(), 1);
    }
    void enable() {
        ASSERT_EQ(source_->enable(true), TWRC_SUCCESS);
        enabled_ = true;
    }
    void disable() {
        ASSERT_EQ(source_->disable(), TWRC_SUCCESS);
        enabled_ = false;
    }

    std::filesystem::path camera_log_;
    std::unique_ptr<Loaded> source_;
    bool enabled_ = false;
};

}  // namespace qvx::twain::testing
