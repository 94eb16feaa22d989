// Replacing a file in one step: what the name held before (its permissions, a link of the user's
// own) survives the replace; a link that another user placed is not followed.

#include "pipeline/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace qvx::pipeline {
namespace {

namespace fs = std::filesystem;

// A user id that is not ours, for a link that "another user" owns (only root can give one away).
constexpr uid_t OTHER_USER = 65534;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

mode_t current_umask() {
    const mode_t mask = ::umask(022);  // the test is single-threaded here
    ::umask(mask);
    return mask;
}

// What stands at the name before the write, all inside the test's folder: "still.jpg" is the
// name written to; "pictures/" is a folder beside it.
struct ReplaceCase {
    std::string name;
    std::optional<mode_t> old_mode;  // a regular file "still.jpg" (or, with a link, its target)
    std::string link;                // "still.jpg" is a link to this (empty: no link)
    std::string second_link;         // and this is a link in turn to the file (empty: none)
    bool link_of_another_user;       // the link at "still.jpg" belongs to another user
    bool written;
};

void PrintTo(const ReplaceCase& row, std::ostream* out) {
    *out << row.name;
}

class AtomicReplace : public ::testing::TestWithParam<ReplaceCase> {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("qvx_atomic_" + std::to_string(::getpid()) + "_" + GetParam().name);
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "pictures");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The file that the bytes end up in: the last target of the links, else the name itself.
    fs::path final_file() const {
        const ReplaceCase& row = GetParam();
        if (!row.second_link.empty()) return folder_ / "pictures" / "final.jpg";
        if (!row.link.empty()) {
            const fs::path link(row.link);
            return link.is_absolute() ? link : folder_ / link;
        }
        return folder_ / "still.jpg";
    }

    fs::path folder_;
};

TEST_P(AtomicReplace, KeepsTheOldPermissionsAndTheUsersOwnLinks) {
    const ReplaceCase& row = GetParam();
    if (row.link_of_another_user && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const fs::path name = folder_ / "still.jpg";
    const fs::path file = final_file();
    if (!row.link.empty()) {
        fs::create_symlink(row.link, name);
        if (!row.second_link.empty()) {
            fs::create_symlink(row.second_link, folder_ / row.link);
        }
        if (row.link_of_another_user) {
            ASSERT_EQ(::lchown(name.c_str(), OTHER_USER, static_cast<gid_t>(-1)), 0);
        }
    }
    if (row.old_mode) {
        put_text(file, "the old picture");
        ASSERT_EQ(::chmod(file.c_str(), *row.old_mode), 0);
    }

    const std::string picture = "the new picture";
    std::string error;
    const bool written = write_file_atomically(
        name, {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()}, &error);

    ASSERT_EQ(written, row.written) << error;
    EXPECT_EQ(fs::is_symlink(name), !row.link.empty()) << "a link at the name stays a link";
    if (row.written) {
        EXPECT_EQ(text_of(file), picture);
        EXPECT_EQ(mode_of(file), row.old_mode ? *row.old_mode : 0666 & ~current_umask());
    } else {
        EXPECT_NE(error.find("another user"), std::string::npos) << error;
        EXPECT_EQ(text_of(file), row.old_mode ? "the old picture" : "");
    }
    // No temporary file stays behind in either folder.
    for (const fs::path& folder : {folder_, folder_ / "pictures"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AtomicFile, AtomicReplace,
    ::testing::Values(
        ReplaceCase{"new_file", std::nullopt, "", "", false, true},
        ReplaceCase{"private_file", 0600, "", "", false, true},
        ReplaceCase{"group_readable_file", 0640, "", "", false, true},
        ReplaceCase{"read_only_file", 0444, "", "", false, true},
        ReplaceCase{"open_to_all", 0666, "", "", false, true},
        ReplaceCase{"own_link", 0600, "pictures/target.jpg", "", false, true},
        ReplaceCase{"own_link_to_no_file_yet", std::nullopt, "pictures/target.jpg", "", false,
                    true},
        ReplaceCase{"own_link_to_a_link", 0640, "pictures/hop.jpg", "final.jpg", false, true},
        ReplaceCase{"another_users_link", 0600, "pictures/target.jpg", "", true, false}),
    ::qvx::test::CaseName());

TEST(AtomicFile, GivesUpOnALinkThatLeadsToItself) {
    const fs::path folder =
        fs::temp_directory_path() / ("qvx_atomic_loop_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_symlink("b.jpg", folder / "a.jpg");
    fs::create_symlink("a.jpg", folder / "b.jpg");
    std::string error;
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(write_file_atomically(folder / "a.jpg", bytes, &error));
    EXPECT_NE(error.find("too many symbolic links"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "a.jpg"));
    fs::remove_all(folder);
}

// Names as long as a folder entry may be (255 bytes, one of them with a Korean character):
// the temporary file beside it must fit in an entry too.
TEST(AtomicFile, WritesANameAsLongAsTheFileSystemAllows) {
    const fs::path folder =
        fs::temp_directory_path() / ("qvx_atomic_long_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& name : {std::string(255, 'x'), std::string(200, 'x') + "\xed\x95\x9c" +
                                                               std::string(48, 'y') + ".bmp"}) {
        ASSERT_LE(name.size(), 255u);
        std::string error;
        const std::vector<std::uint8_t> bytes{1, 2, 3};
        EXPECT_TRUE(write_file_atomically(folder / name, bytes, &error)) << error;
        EXPECT_EQ(text_of(folder / name), std::string("\x01\x02\x03"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
        << "a temporary file was left behind";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace qvx::pipeline
