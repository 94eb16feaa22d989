#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>
#include <string>
#include <string_view>

#include "viewer/settings_store.h"

namespace qvx::test {

// The settings store's file, in the configuration folder that the test run set up.
inline QString store_path() {
    return QString::fromStdString(viewer::settings_store_location());
}

inline void remove_store() {
    const QString path = store_path();
    if (QFileInfo(path).isDir()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
    QFile::remove(QString::fromStdString(viewer::damaged_copy_path()));
}

// A store as a person might have edited it.
inline void write_store(std::string_view text) {
    QDir().mkpath(QFileInfo(store_path()).absolutePath());
    QFile file(store_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
}

inline std::string file_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// A value as the file holds it: INI files keep no types, numbers are their decimal digits.
inline QString stored(std::string_view name) {
    QSettings store(store_path(), QSettings::IniFormat);
    return store.value(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
        .toString();
}

inline bool store_has(std::string_view name) {
    QSettings store(store_path(), QSettings::IniFormat);
    return store.contains(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

// A folder at the store's place: it can be neither read nor written, whoever runs the test.
inline void block_store() {
    remove_store();
    QDir().mkpath(store_path());
}

// Each test starts without a store and leaves none behind.
class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override { remove_store(); }
    void TearDown() override { remove_store(); }
};

}  // namespace qvx::test
