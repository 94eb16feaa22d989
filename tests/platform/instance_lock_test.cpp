#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvx::platform {
namespace {

// Each test gets a private runtime folder so that a real program's lock on this machine never
// interferes.
class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvx-lock-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) {
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::string old_;
    bool had_old_ = false;
};

TEST_F(InstanceLockTest, SecondHolderSeesLockTaken) {
    InstanceLock first;
    ASSERT_TRUE(first.held()) << first.error();
    EXPECT_EQ(first.path(), dir_ + "/KM-20_VUDOZAVIZ");
    InstanceLock second;
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.taken_by_other());
}

TEST_F(InstanceLockTest, ReleasedWhenHolderGoesAway) {
    {
        InstanceLock first;
        ASSERT_TRUE(first.held());
    }
    InstanceLock again;
    EXPECT_TRUE(again.held());
}

TEST_F(InstanceLockTest, KilledProcessFreesTheLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock;
        const char byte = lock.held() ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        InstanceLock while_alive;
        EXPECT_TRUE(while_alive.taken_by_other());
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    InstanceLock after;
    EXPECT_TRUE(after.held()) << after.error();
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, FallsBackToPerUserTempFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    InstanceLock lock("qvx-test-fallback-" + std::to_string(getpid()));
    ASSERT_TRUE(lock.held()) << lock.error();
    EXPECT_NE(lock.path().find("qvx-" + std::to_string(getuid())), std::string::npos);
    std::filesystem::remove(lock.path());
}

}  // namespace
}  // namespace qvx::platform
