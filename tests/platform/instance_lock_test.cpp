/*
 * Checks who gets the instance lock, in which folder its file lands and what is reported when a
 * folder cannot be used. The lock finds its folder through environment variables, so the fixtures
 * point these at a private folder before any lock is made and restore them afterwards. The tests
 * then walk down the choices: the runtime folder, the per-user folder in the temp directory, and
 * the user's cache folder when that one is refused. A lock lasts as long as its object, so scopes
 * and declaration order decide who holds it.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_name.h"

namespace qvx::platform {
namespace {

// Each test gets a private runtime folder so that a real program's lock on this machine never
// interferes.
class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/qvx-lock-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        had_old_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had_old_) old_ = old;
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) {
            setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        } else {
            // A variable that was not set must be removed again; an empty value would not be the
            // same.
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
    // Both objects live in one process, so the lock must exclude per object and not only between
    // processes.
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
    // The child reports through the pipe only after it has tried for the lock, so the parent's
    // read also makes it wait for that moment. The child then sleeps in pause() and keeps holding.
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
    // SIGKILL runs no destructor in the child, so the lock has to go free without its help.
    // waitpid returns once the child has ended, and only then is the lock tried again.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    InstanceLock after;
    EXPECT_TRUE(after.held()) << after.error();
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, FallsBackToPerUserTempFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    // TMPDIR is not redirected in this test, so the file lands in the machine's real temp
    // directory. The process id in the name keeps it apart from other runs, and it is removed by
    // hand because TearDown clears only dir_.
    InstanceLock lock("qvx-test-fallback-" + std::to_string(getpid()));
    ASSERT_TRUE(lock.held()) << lock.error();
    EXPECT_NE(lock.path().find("qvx-" + std::to_string(getuid())), std::string::npos);
    std::filesystem::remove(lock.path());
}

// --- Without a runtime folder: the per-user folder in the temp directory -------------------------

// What stands at the per-user folder's name in the temp directory before the program starts,
// made there by someone else.
enum class Planted { FOLDER_OF_ANOTHER_USER, LINK_TO_A_FOLDER, LINK_TO_NOTHING, OPEN_FOLDER, FILE };

struct PlantedCase {
    std::string name;
    Planted planted;
    // Expected right after the folder's path and one space.
    std::string complaint;  // what standard error says about it
};

class PlantedTempFolder : public InstanceLockTest,
                          public ::testing::WithParamInterface<PlantedCase> {
  protected:
    void SetUp() override {
        // Must come first: it makes dir_, which all the paths below are built from.
        InstanceLockTest::SetUp();
        unsetenv("XDG_RUNTIME_DIR");
        // A temp directory and a cache folder of the test's own, inside its private folder.
        for (const char* name : {"TMPDIR", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(name);
            // nullopt records that the variable was not set, so that TearDown can tell this from
            // an empty value.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        std::filesystem::create_directory(dir_ + "/tmp");
        setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        temp_folder_ = dir_ + "/tmp/qvx-" + std::to_string(getuid());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // Comes last, as it deletes the folder that the variables pointed into until now.
        InstanceLockTest::TearDown();
    }
    // Makes the temp folder's name unusable as the row says; false when this user cannot.
    bool plant(Planted planted) {
        namespace fs = std::filesystem;
        switch (planted) {
            case Planted::FOLDER_OF_ANOTHER_USER:
                // Only root can give a folder away.
                return getuid() == 0 && mkdir(temp_folder_.c_str(), 0700) == 0 &&
                       chown(temp_folder_.c_str(), OTHER_USER, OTHER_USER) == 0;
            case Planted::LINK_TO_A_FOLDER:
                fs::create_directory(dir_ + "/elsewhere");
                fs::create_directory_symlink(dir_ + "/elsewhere", temp_folder_);
                return true;
            case Planted::LINK_TO_NOTHING:
                // The target is never made, so a check that follows links would find nothing here
                // although the name is taken.
                fs::create_directory_symlink(dir_ + "/nowhere", temp_folder_);
                return true;
            case Planted::OPEN_FOLDER:
                // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022, so
                // chmod sets the open mode afterwards.
                return mkdir(temp_folder_.c_str(), 0700) == 0 &&
                       chmod(temp_folder_.c_str(), 0777) == 0;
            case Planted::FILE: {
                std::FILE* f = std::fopen(temp_folder_.c_str(), "w");
                return f != nullptr && std::fclose(f) == 0;
            }
        }
        return false;
    }

    static constexpr uid_t OTHER_USER = 65534;
    std::string temp_folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(PlantedTempFolder, IsReportedAndTheLockGoesToTheUsersCacheFolder) {
    const PlantedCase& row = GetParam();
    if (!plant(row.planted)) GTEST_SKIP() << "this user cannot plant " << row.name;
    struct stat before {};
    // lstat looks at the link itself; stat would fail on the one that leads nowhere.
    ASSERT_EQ(lstat(temp_folder_.c_str(), &before), 0);

    ::testing::internal::CaptureStderr();
    // Both are made while standard error is captured, and first stays alive so that second meets a
    // held lock.
    InstanceLock first;
    InstanceLock second;
    const std::string said = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(first.held()) << first.error();
    EXPECT_EQ(first.path(), dir_ + "/cache/qvx/KM-20_VUDOZAVIZ");
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.taken_by_other()) << "both programs must agree on the folder";
    EXPECT_NE(said.find(temp_folder_ + " " + row.complaint), std::string::npos) << said;
    EXPECT_NE(said.find(dir_ + "/cache/qvx"), std::string::npos) << said;
    struct stat cache {};
    ASSERT_EQ(lstat((dir_ + "/cache/qvx").c_str(), &cache), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(cache.st_mode & 07777, 0700u);

    struct stat after {};
    ASSERT_EQ(lstat(temp_folder_.c_str(), &after), 0);
    // The same inode and mode show that the entry was neither replaced nor had its permissions
    // changed.
    EXPECT_EQ(after.st_ino, before.st_ino) << "what someone else made is left alone";
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    InstanceLock, PlantedTempFolder,
    ::testing::Values(
        PlantedCase{"folder_of_another_user", Planted::FOLDER_OF_ANOTHER_USER, "belongs to user"},
        PlantedCase{"link_to_a_folder", Planted::LINK_TO_A_FOLDER, "is a symbolic link"},
        PlantedCase{"link_to_nothing", Planted::LINK_TO_NOTHING, "is a symbolic link"},
        PlantedCase{"folder_open_to_all", Planted::OPEN_FOLDER,
                    "can be written by other users (mode 0777)"},
        PlantedCase{"file", Planted::FILE, "is not a folder"}),
    ::qvx::test::CaseName());

// Runs without a parameter, so GetParam() must not be used here or in the fixture's set-up. With
// both folders blocked, the error must name each of them, and taken_by_other() must stay false.
TEST_F(PlantedTempFolder, NoUsableFolderAtAllIsAnErrorNotAnotherHolder) {
    ASSERT_TRUE(plant(Planted::LINK_TO_NOTHING));
    // A file where the cache folder should be.
    std::FILE* f = std::fopen((dir_ + "/cache").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    InstanceLock lock;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.taken_by_other());
    EXPECT_NE(lock.error().find(temp_folder_ + " is a symbolic link"), std::string::npos)
        << lock.error();
    EXPECT_NE(lock.error().find(dir_ + "/cache/qvx"), std::string::npos) << lock.error();
}

TEST_F(PlantedTempFolder, AFolderOfThisUserIsUsedAndNothingIsSaid) {
    ::testing::internal::CaptureStderr();
    // Nothing stands at the temp folder's name yet, so the lock has to make the folder itself.
    InstanceLock lock;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(lock.held()) << lock.error();
    EXPECT_EQ(lock.path(), temp_folder_ + "/KM-20_VUDOZAVIZ");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/cache"));
}

}  // namespace
}  // namespace qvx::platform
