/*
 * Checks how the viewer's settings travel to and from their INI file: the first run, hand edits,
 * damaged files and writes that fail. The tests put a file or an obstacle in place, call the open,
 * load and store functions, and compare the returned settings with the raw file. The rule behind
 * the failure tests is that a refused write changes neither the file nor any later read. Some
 * fixtures change state of the whole process, such as the QSettings path, the file size limit and
 * a signal handler, so their TearDown has to restore it in the right order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "store_files.h"
#include "support/case_name.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

using viewer::ViewerSettings;

// Registered while globals are initialised, which is before the tests run, as GoogleTest requires.
// GoogleTest owns the environment and deletes it, so nothing here may.
const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using SettingsStore = StoreTest;

// Opening has two jobs on a first run: it writes the defaults and returns the same values. The raw
// strings are checked beside the returned settings, so a difference between file and memory shows
// up.
TEST_F(SettingsStore, FirstRunCreatesTheStoreWithTheDefaultsOfAllFiveValues) {
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_TRUE(opening.created);
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), "5000");
    EXPECT_EQ(stored(viewer::VALUE_ALWAYS_FULL), "0");
    EXPECT_EQ(stored(viewer::VALUE_SAFE_MODE), "0");
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP), QDir(pictures).filePath("QuickCap"));
    EXPECT_EQ(stored(viewer::VALUE_VERSION).toStdString(), std::string(viewer::VERSION_TEXT));
    EXPECT_EQ(opening.settings.quick_cap, stored(viewer::VALUE_QUICK_CAP).toStdString());
    EXPECT_EQ(opening.settings.delay_time_ms, 5000u);
    EXPECT_FALSE(opening.settings.always_full);
    EXPECT_FALSE(opening.settings.safe_mode);

    // The credit text is written once: later starts and OK leave it alone.
    write_store("[General]\nDelayTime=12000\nVersion=edited by hand\n");
    // The file now exists, so created must be false, and its delay of 12000 wins over the default.
    // Storing these settings must leave the edited Version line as it is.
    const viewer::StoreOpening again = viewer::open_viewer_settings();
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.settings.delay_time_ms, 12000u);
    ASSERT_TRUE(viewer::store_viewer_settings(again.settings));
    EXPECT_EQ(stored(viewer::VALUE_VERSION), "edited by hand");
}

// The folder holds a comma and quotes on purpose: an INI value with a bare comma is read by
// QSettings as a list, so the text survives only if it is quoted and escaped on writing.
TEST_F(SettingsStore, WritesTheNumbersAsDigitsAndReadsBackWhatItWrote) {
    const ViewerSettings written{"/srv/scans, 2026 \"a\"", 7000, true, false};
    ASSERT_TRUE(viewer::store_viewer_settings(written));
    const std::string text = file_text(store_path());
    // The line break at the end of each pattern pins the end of the number; without it 70001 would
    // match as well.
    EXPECT_NE(text.find("DelayTime=7000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AlwaysFull=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SafeMode=0\n"), std::string::npos) << text;
    const ViewerSettings read = viewer::load_viewer_settings();
    EXPECT_EQ(read.quick_cap, written.quick_cap);
    EXPECT_EQ(read.delay_time_ms, written.delay_time_ms);
    EXPECT_EQ(read.always_full, written.always_full);
    EXPECT_EQ(read.safe_mode, written.safe_mode);
    // A store made by store_viewer_settings() alone counts as an existing one, so opening it must
    // not treat this as a first run.
    EXPECT_FALSE(viewer::open_viewer_settings().created);
}

// Two stores in a row with different folders would expose a value remembered from the first read.
// With no store at all the default folder is the answer.
TEST_F(SettingsStore, QuickSaveFolderIsReadAfreshEachTime) {
    EXPECT_EQ(viewer::stored_quick_save_folder(), viewer::default_quick_save_folder())
        << "no store yet";
    ASSERT_TRUE(viewer::store_viewer_settings({"/srv/first", 5000, false, false}));
    EXPECT_EQ(viewer::stored_quick_save_folder(), "/srv/first");
    ASSERT_TRUE(viewer::store_viewer_settings({"/srv/second/folder", 5000, false, false}));
    EXPECT_EQ(viewer::stored_quick_save_folder(), "/srv/second/folder");
}

// --- Hand-edited stores -------------------------------------------------------------------------

struct EditedCase {
    friend void PrintTo(const EditedCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string lines;                     // under [General]
    std::optional<std::string> quick_cap;  // empty: the default folder
    std::uint32_t delay_time_ms;
    bool always_full;
    bool safe_mode;
};

class EditedStore : public StoreTest, public ::testing::WithParamInterface<EditedCase> {};

// Opening and loading must agree on every row. The settings are then stored and the raw text is
// compared, which shows that bad input is replaced by a proper value: AlwaysFull=2 reads as on and
// is written back as 1, and SafeMode=-1 reads as off and becomes 0.
TEST_P(EditedStore, ReadsEachUnusableValueAsItsDefaultAndWritesItBackCorrectly) {
    const EditedCase& row = GetParam();
    write_store("[General]\n" + row.lines);
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_FALSE(opening.created);
    for (const ViewerSettings& read : {opening.settings, viewer::load_viewer_settings()}) {
        // A row without a folder expects the default, which is looked up here because it depends
        // on the user's pictures folder.
        EXPECT_EQ(read.quick_cap, row.quick_cap.value_or(viewer::default_quick_save_folder()));
        EXPECT_EQ(read.delay_time_ms, row.delay_time_ms);
        EXPECT_EQ(read.always_full, row.always_full);
        EXPECT_EQ(read.safe_mode, row.safe_mode);
    }

    ASSERT_TRUE(viewer::store_viewer_settings(opening.settings));
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP).toStdString(), opening.settings.quick_cap);
    EXPECT_EQ(stored(viewer::VALUE_DELAY_TIME), QString::number(row.delay_time_ms));
    EXPECT_EQ(stored(viewer::VALUE_ALWAYS_FULL), row.always_full ? "1" : "0");
    EXPECT_EQ(stored(viewer::VALUE_SAFE_MODE), row.safe_mode ? "1" : "0");
}

// A delay of -1 must fall back to 5000 and not wrap round to 4294967295. The folder rows turn on
// how QSettings reads INI text: a bare comma gives a list and @ByteArray gives bytes, neither of
// which is taken as a folder, while the same comma inside quotes is plain text and is kept.
INSTANTIATE_TEST_SUITE_P(
    SettingsStore, EditedStore,
    ::testing::Values(
        EditedCase{"all_values_missing", "", std::nullopt, 5000, false, false},
        EditedCase{"delay_text", "DelayTime=abc\n", std::nullopt, 5000, false, false},
        // Any delay that reads as a 32-bit number is kept, also beyond the slider's end.
        EditedCase{"delay_above_the_slider", "DelayTime=99999\n", std::nullopt, 99999, false,
                   false},
        EditedCase{"delay_at_the_slider_end", "DelayTime=30000\n", std::nullopt, 30000, false,
                   false},
        EditedCase{"delay_one_past_the_end", "DelayTime=30001\n", std::nullopt, 30001, false,
                   false},
        EditedCase{"delay_hand_edited_forty_seconds", "DelayTime=40000\n", std::nullopt, 40000,
                   false, false},
        EditedCase{"delay_largest_32_bits", "DelayTime=4294967295\n", std::nullopt, 4294967295u,
                   false, false},
        EditedCase{"delay_negative", "DelayTime=-1\n", std::nullopt, 5000, false, false},
        EditedCase{"delay_beyond_32_bits", "DelayTime=4294972296\n", std::nullopt, 5000, false,
                   false},
        EditedCase{"delay_not_whole_seconds", "DelayTime=7500\n", std::nullopt, 7500, false, false},
        EditedCase{"delay_zero", "DelayTime=0\n", std::nullopt, 0, false, false},
        EditedCase{"always_full_text", "AlwaysFull=yes\n", std::nullopt, 5000, false, false},
        EditedCase{"always_full_any_nonzero", "AlwaysFull=2\n", std::nullopt, 5000, true, false},
        EditedCase{"safe_mode_negative", "SafeMode=-1\n", std::nullopt, 5000, false, false},
        EditedCase{"safe_mode_beyond_32_bits", "SafeMode=4294967296\n", std::nullopt, 5000, false,
                   false},
        EditedCase{"safe_mode_on", "SafeMode=1\n", std::nullopt, 5000, false, true},
        EditedCase{"folder_read_as_a_list", "QuickCap=/srv/a, b\n", std::nullopt, 5000, false,
                   false},
        EditedCase{"folder_empty", "QuickCap=\n", std::nullopt, 5000, false, false},
        EditedCase{"folder_as_bytes", "QuickCap=@ByteArray(/srv/a)\n", std::nullopt, 5000, false,
                   false},
        EditedCase{"folder_quoted_with_a_comma", "QuickCap=\"/srv/a, b\"\n", "/srv/a, b", 5000,
                   false, false},
        EditedCase{"all_values_good",
                   "QuickCap=/srv/q\nDelayTime=12000\nAlwaysFull=1\nSafeMode=1\n", "/srv/q", 12000,
                   true, true}),
    CaseName());

// Damage must not cost the user anything. The readable delay is still used, the damaged text is
// kept byte for byte in a copy, and the rewritten store still has the key the program does not
// know.
TEST_F(SettingsStore, StoreWithLinesThatAreNoSettingsIsCopiedAsideBeforeItIsWritten) {
    // The section header lacks its closing bracket and the third line has no equals sign, so
    // neither is proper INI text, while the delay between them can still be read.
    const std::string damaged = "[General\nDelayTime=12000\n\x01\x02 not a setting\nOther=kept\n";
    write_store(damaged);
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_FALSE(opening.created) << "a damaged store is not replaced by a fresh one";
    EXPECT_EQ(opening.settings.delay_time_ms, 12000u);

    ASSERT_TRUE(viewer::store_viewer_settings({"/srv/q", 3000, false, true}));
    EXPECT_EQ(file_text(QString::fromStdString(viewer::damaged_copy_path())), damaged);
    // Reads the result with a QSettings of its own; the status shows that Qt's parser finds
    // nothing wrong with the rewritten file.
    QSettings clean(store_path(), QSettings::IniFormat);
    EXPECT_EQ(clean.status(), QSettings::NoError);
    EXPECT_EQ(clean.value("DelayTime").toString(), "3000");
    EXPECT_EQ(clean.value("Other").toString(), "kept");
}

// --- Failures -----------------------------------------------------------------------------------

struct FailureCase {
    std::string name;
    bool folder_at_the_store;  // else a file where the store's folder should be
};

class StoreFailure : public StoreTest, public ::testing::WithParamInterface<FailureCase> {
  protected:
    // The QSettings path holds for the whole process, so it is put back before the base class
    // clears up and before another test asks for the store. In the row that never made the
    // blocking file, remove() simply finds nothing.
    void TearDown() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(QtEnvironment::config_dir()));
        QFile::remove(blocked_folder());
        StoreTest::TearDown();
    }
    static QString blocked_folder() {
        return QString::fromStdString(QtEnvironment::config_dir()) + "/blocked";
    }
};

// After each failure the defaults must come back and the obstacle must still be there. The final
// load expects 5000, so the refused 3000 must not live on in memory either.
TEST_P(StoreFailure, IsReportedAndReplacesNothing) {
    if (GetParam().folder_at_the_store) {
        block_store();
    } else {
        // Opening for writing creates an ordinary file, and the store is then placed in a folder
        // below it. No folder can be made under a file, so this fails whatever rights the test
        // runs with.
        QFile file(blocked_folder());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           blocked_folder() + "/config");
    }
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_FALSE(opening.ok);
    EXPECT_EQ(opening.settings.delay_time_ms, 5000u);
    EXPECT_EQ(opening.settings.quick_cap, viewer::default_quick_save_folder());
    EXPECT_FALSE(viewer::store_viewer_settings({"/srv/q", 3000, true, true}));
    EXPECT_EQ(viewer::load_viewer_settings().delay_time_ms, 5000u);
    if (GetParam().folder_at_the_store) {
        EXPECT_TRUE(QFileInfo(store_path()).isDir());
    } else {
        EXPECT_TRUE(QFileInfo(blocked_folder()).isFile());
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsStore, StoreFailure,
                         ::testing::Values(FailureCase{"folder_at_the_store", true},
                                           FailureCase{"file_at_the_store_folder", false}),
                         CaseName());

// --- A full disk ---------------------------------------------------------------------------------

// Where the writes stop, as a full disk stops them.
enum class FullDisk {
    FILE_SIZE_LIMIT,   // this process may not write files beyond a few bytes (EFBIG)
    FULL_FILE_SYSTEM,  // the store lives on a tiny file system filled up to its last page (ENOSPC)
};

struct FullDiskCase {
    std::string name;
    FullDisk disk;
};

class FullDiskStore : public StoreTest, public ::testing::WithParamInterface<FullDiskCase> {
  protected:
    // The small file system is mounted before the QSettings path is moved into it, so everything
    // the store writes lands there. If mounting is not permitted the row is skipped; GoogleTest
    // still calls TearDown() then, and mounted_ tells it that there is nothing to unmount.
    void SetUp() override {
        StoreTest::SetUp();
        folder_ = QtEnvironment::config_dir() + "/" + GetParam().name;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder_)));
        if (GetParam().disk == FullDisk::FULL_FILE_SYSTEM) {
            if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
                GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                             << "); mounting one needs root";
            }
            mounted_ = true;
        }
        // The store gets a folder of its own below folder_, apart from the filler file, so that
        // leftovers() lists only what storing left behind.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder_ + "/config"));
    }
    // The order matters. Room is made first so that the limit no longer affects file work, and the
    // store is removed while the path still leads to it. The file system is unmounted before its
    // folder is deleted, as a mount point cannot be removed. MNT_DETACH lets the unmount succeed
    // even if something there is still open.
    void TearDown() override {
        make_room();
        remove_store();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(QtEnvironment::config_dir()));
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        QDir(QString::fromStdString(folder_)).removeRecursively();
        StoreTest::TearDown();
    }

    // Called once the test has written all it needs, because from here on even small writes fail
    // until make_room().
    void fill_up() {
        if (GetParam().disk == FullDisk::FILE_SIZE_LIMIT) {
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit_), 0);
            // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which
            // is what the store code has to handle, so this must come before the limit is lowered.
            old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
            rlimit lowered = saved_limit_;
            // Only the soft limit is lowered. The hard limit stays, so make_room() can raise it
            // again without special rights.
            lowered.rlim_cur = 16;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
            limited_ = true;
            return;
        }
        const std::string filler = folder_ + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::vector<char> block(4096, 'x');
        // Whole blocks fill the space quickly until one no longer fits; the single bytes after
        // them use up what is left.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const std::vector<char> byte(1, 'x');
        while (::write(fd, byte.data(), 1) > 0) {
        }
        // Checked before close(), which could change errno. It proves that the loop ended for lack
        // of space and not through some other error.
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
        filled_ = true;
    }
    // Called by the tests and again by TearDown(). The flags make the second call do nothing, and
    // they keep a limit or handler that was never saved from being restored.
    void make_room() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
            ::signal(SIGXFSZ, old_handler_);
            limited_ = false;
        }
        if (filled_) {
            ::unlink((folder_ + "/filler").c_str());
            filled_ = false;
        }
    }
    // Everything in the store's folder but the store itself.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        const QDir config(QFileInfo(store_path()).absolutePath());
        for (const QString& name :
             config.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != QFileInfo(store_path()).fileName()) names.push_back(name.toStdString());
        }
        return names;
    }

    std::string folder_;
    bool mounted_ = false;
    bool limited_ = false;
    bool filled_ = false;
    // This and the handler below hold real values only after fill_up() has taken the size-limit
    // path, which limited_ records.
    rlimit saved_limit_{};
    sighandler_t old_handler_ = SIG_DFL;
};

// Failures are reported at these lines for every caller, so the text in when is what tells the
// calls apart.
void expect_same(const ViewerSettings& read, const ViewerSettings& expected, const char* when) {
    EXPECT_EQ(read.quick_cap, expected.quick_cap) << when;
    EXPECT_EQ(read.delay_time_ms, expected.delay_time_ms) << when;
    EXPECT_EQ(read.always_full, expected.always_full) << when;
    EXPECT_EQ(read.safe_mode, expected.safe_mode) << when;
}

// Takes the store through full and roomy again, with the file text compared at both stages. The
// good settings differ from the defaults and the refused ones differ from the good in each field,
// so both a fallback and a partial write would be noticed.
TEST_P(FullDiskStore, AFailedStoreChangesNeitherTheFileNorWhatTheProgramReads) {
    const ViewerSettings good{"/srv/good/quick-save", 12000, true, false};
    ASSERT_TRUE(viewer::open_viewer_settings().ok);
    ASSERT_TRUE(viewer::store_viewer_settings(good));
    const std::string good_text = file_text(store_path());
    expect_same(viewer::load_viewer_settings(), good, "before the disk is full");

    fill_up();
    const ViewerSettings refused{"/srv/refused", 3000, false, true};
    EXPECT_FALSE(viewer::store_viewer_settings(refused));
    EXPECT_EQ(file_text(store_path()), good_text);
    expect_same(viewer::load_viewer_settings(), good, "while the disk is full");
    EXPECT_EQ(viewer::stored_quick_save_folder(), good.quick_cap);
    // Opening a good store needs no space, so it must succeed on a full disk and must not mistake
    // the store for a missing one.
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_FALSE(opening.created);
    expect_same(opening.settings, good, "opened while the disk is full");

    make_room();
    // QSettings can hold changes back and write them later, so the refused values could still
    // reach the file now that there is room. Reading again and comparing the text rules that out,
    // and leftovers() shows that no half-written file remains.
    expect_same(viewer::load_viewer_settings(), good, "once there is room again");
    EXPECT_EQ(file_text(store_path()), good_text) << "nothing refused is written later";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // The earlier failure must not block the store for good: the next write has to go through in
    // the same process.
    const ViewerSettings again{"/srv/again", 4000, false, true};
    ASSERT_TRUE(viewer::store_viewer_settings(again));
    expect_same(viewer::load_viewer_settings(), again, "stored once there is room");
}

// Here the disk is full before any store exists. The defaults that could not be written must be
// forgotten, or a later flush would put them over the settings the user has chosen since.
TEST_P(FullDiskStore, AFailedFirstRunLeavesNothingToBeWrittenLater) {
    fill_up();
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_FALSE(opening.ok);
    // True although opening failed: created says that there was no store yet, not that one is
    // there now, so it has to be read together with ok.
    EXPECT_TRUE(opening.created);
    make_room();
    const ViewerSettings chosen{"/srv/chosen", 7000, false, false};
    ASSERT_TRUE(viewer::store_viewer_settings(chosen));
    // A read afterwards must not write the first run's defaults over what was chosen.
    expect_same(viewer::load_viewer_settings(), chosen, "after the first store");
    EXPECT_EQ(stored(viewer::VALUE_QUICK_CAP).toStdString(), chosen.quick_cap);
    // Version is written only by a first run's opening, not by storing, so finding it here would
    // mean that the failed defaults had arrived late.
    EXPECT_FALSE(store_has(viewer::VALUE_VERSION))
        << "nothing of the failed first run is written later";
}

// The row names also serve as folder names in SetUp(), so they must differ and be usable in a
// path.
INSTANTIATE_TEST_SUITE_P(
    SettingsStore, FullDiskStore,
    ::testing::Values(FullDiskCase{"file_size_limit", FullDisk::FILE_SIZE_LIMIT},
                      FullDiskCase{"full_file_system", FullDisk::FULL_FILE_SYSTEM}),
    CaseName());

}  // namespace
}  // namespace qvx::test
