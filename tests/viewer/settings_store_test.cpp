#include <gtest/gtest.h>

#include <QStandardPaths>
#include <optional>
#include <ostream>

#include "store_files.h"
#include "support/case_name.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

using viewer::ViewerSettings;

const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using SettingsStore = StoreTest;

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
    const viewer::StoreOpening again = viewer::open_viewer_settings();
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.settings.delay_time_ms, 12000u);
    ASSERT_TRUE(viewer::store_viewer_settings(again.settings));
    EXPECT_EQ(stored(viewer::VALUE_VERSION), "edited by hand");
}

TEST_F(SettingsStore, WritesTheNumbersAsDigitsAndReadsBackWhatItWrote) {
    const ViewerSettings written{"/srv/scans, 2026 \"a\"", 7000, true, false};
    ASSERT_TRUE(viewer::store_viewer_settings(written));
    const std::string text = file_text(store_path());
    EXPECT_NE(text.find("DelayTime=7000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("AlwaysFull=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SafeMode=0\n"), std::string::npos) << text;
    const ViewerSettings read = viewer::load_viewer_settings();
    EXPECT_EQ(read.quick_cap, written.quick_cap);
    EXPECT_EQ(read.delay_time_ms, written.delay_time_ms);
    EXPECT_EQ(read.always_full, written.always_full);
    EXPECT_EQ(read.safe_mode, written.safe_mode);
    EXPECT_FALSE(viewer::open_viewer_settings().created);
}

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

TEST_P(EditedStore, ReadsEachUnusableValueAsItsDefaultAndWritesItBackCorrectly) {
    const EditedCase& row = GetParam();
    write_store("[General]\n" + row.lines);
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_FALSE(opening.created);
    for (const ViewerSettings& read : {opening.settings, viewer::load_viewer_settings()}) {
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

TEST_F(SettingsStore, StoreWithLinesThatAreNoSettingsIsCopiedAsideBeforeItIsWritten) {
    const std::string damaged = "[General\nDelayTime=12000\n\x01\x02 not a setting\nOther=kept\n";
    write_store(damaged);
    const viewer::StoreOpening opening = viewer::open_viewer_settings();
    EXPECT_TRUE(opening.ok);
    EXPECT_FALSE(opening.created) << "a damaged store is not replaced by a fresh one";
    EXPECT_EQ(opening.settings.delay_time_ms, 12000u);

    ASSERT_TRUE(viewer::store_viewer_settings({"/srv/q", 3000, false, true}));
    EXPECT_EQ(file_text(QString::fromStdString(viewer::damaged_copy_path())), damaged);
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

TEST_P(StoreFailure, IsReportedAndReplacesNothing) {
    if (GetParam().folder_at_the_store) {
        block_store();
    } else {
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

}  // namespace
}  // namespace qvx::test
