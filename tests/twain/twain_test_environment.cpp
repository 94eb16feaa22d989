// The set-up every data source test shares: the single-instance lock in a runtime folder of the
// test's own (other builds run their tests on this machine at the same time), the system's
// time ten times faster, and the simulated camera's page drawn before the first read, so that
// drawing it does not count against a read's watchdog.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "sim/scene.h"

namespace {

class TwainEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qvx-twain-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            runtime_ = pattern;
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        }
        ::unsetenv("QVX_MESSAGE_LOG");
        ::unsetenv("QVX_CAMERA");
        qvx::platform::set_time_divisor(10);
        (void)qvx::sim::Scene::instance();
    }
    void TearDown() override {
        qvx::platform::set_time_divisor(1);
        std::error_code ignored;
        if (!runtime_.empty()) std::filesystem::remove_all(runtime_, ignored);
    }

  private:
    std::string runtime_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TwainEnvironment);

}  // namespace
