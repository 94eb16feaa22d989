#include "viewer/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <memory>
#include <optional>

namespace qvx::viewer {

namespace {

QString key(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::unique_ptr<QSettings> open_store() {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>("HKEY_CURRENT_USER\\Software\\" + key(SETTINGS_STORE_NAME),
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       key(SETTINGS_STORE_NAME));
#endif
}

bool store_exists(QSettings& store) {
#ifdef Q_OS_WIN
    return !store.childKeys().isEmpty();
#else
    // Anything at the file's place counts: a folder or an unreadable file there must not be
    // replaced by a fresh store.
    return QFileInfo(store.fileName()).exists() || QFileInfo(store.fileName()).isSymLink();
#endif
}

// A text value: a plain, non-empty string. An INI line with a bare comma reads as a list, and
// "@ByteArray(...)" or "@Variant(...)" as other types; none of them is a folder the program wrote.
std::optional<std::string> read_text(const QSettings& store, std::string_view name) {
    const QVariant value = store.value(key(name));
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

// An unsigned 32-bit value no greater than `max`: decimal digits in the INI file, an integer
// in the registry.
std::optional<std::uint32_t> read_number(const QSettings& store, std::string_view name,
                                         std::uint32_t max) {
    const QVariant value = store.value(key(name));
    std::uint64_t number = 0;
    switch (value.metaType().id()) {
        case QMetaType::QString: {
            const QString text = value.toString();
            if (text.isEmpty() || text.size() > 10) return std::nullopt;
            for (const QChar c : text) {
                if (c < u'0' || c > u'9') return std::nullopt;
                number = number * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
            }
            break;
        }
        case QMetaType::Int:
        case QMetaType::LongLong: {
            const qlonglong signed_number = value.toLongLong();
            if (signed_number < 0) return std::nullopt;
            number = static_cast<std::uint64_t>(signed_number);
            break;
        }
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            number = value.toULongLong();
            break;
        default:
            return std::nullopt;
    }
    if (number > max) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

ViewerSettings read_settings(const QSettings& store) {
    ViewerSettings settings = default_viewer_settings();
    if (store.status() == QSettings::AccessError) return settings;
    if (auto folder = read_text(store, VALUE_QUICK_CAP)) settings.quick_cap = *folder;
    if (auto delay = read_number(store, VALUE_DELAY_TIME, UINT32_MAX))
        settings.delay_time_ms = *delay;
    if (auto full = read_number(store, VALUE_ALWAYS_FULL, UINT32_MAX))
        settings.always_full = *full != 0;
    if (auto safe = read_number(store, VALUE_SAFE_MODE, UINT32_MAX))
        settings.safe_mode = *safe != 0;
    return settings;
}

void put_settings(QSettings& store, const ViewerSettings& settings) {
    store.setValue(key(VALUE_QUICK_CAP), QString::fromStdString(settings.quick_cap));
    store.setValue(key(VALUE_DELAY_TIME), QVariant::fromValue<quint32>(settings.delay_time_ms));
    store.setValue(key(VALUE_ALWAYS_FULL),
                   QVariant::fromValue<quint32>(settings.always_full ? 1 : 0));
    store.setValue(key(VALUE_SAFE_MODE), QVariant::fromValue<quint32>(settings.safe_mode ? 1 : 0));
}

// QSettings parses a file once and shares what it read among all its objects while the file keeps
// its size and time, so only the first of them learns of a format error, and an object that read
// one keeps reporting it even after a failed write. Whether a store's text parses, and what it
// holds, is therefore learnt from a private copy that is parsed afresh.
class FreshParse {
  public:
    explicit FreshParse(const QString& store_file) {
        QFile store(store_file);
        if (!store.open(QIODevice::ReadOnly)) return;
        text_ = store.readAll();
        if (!dir_.isValid()) return;
        QFile copy(dir_.filePath("copy.ini"));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text_) != text_.size()) return;
        copy.close();
        parsed_ = std::make_unique<QSettings>(copy.fileName(), QSettings::IniFormat);
    }
    // Null when the store or the copy could not be read or written.
    const QSettings* parsed() const { return parsed_.get(); }
    const QByteArray& text() const { return text_; }

  private:
    QTemporaryDir dir_;
    QByteArray text_;
    std::unique_ptr<QSettings> parsed_;
};

// Writing a store that did not parse keeps only what did; the whole text is kept in a copy
// beside it first, so that a hand edit gone wrong loses nothing.
bool keep_damaged_copy(const QString& store_file) {
    if (!QFileInfo(store_file).isFile()) return true;
    const FreshParse fresh(store_file);
    if (fresh.parsed() && fresh.parsed()->status() != QSettings::FormatError) return true;
    const QString copy_path = QString::fromStdString(damaged_copy_path());
    QFile copy(copy_path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        copy.write(fresh.text()) != fresh.text().size()) {
        std::fprintf(stderr,
                     "qvxview: %s holds lines that are no settings, and no copy of it could be "
                     "written to %s; it is left unchanged\n",
                     store_file.toLocal8Bit().constData(), copy_path.toLocal8Bit().constData());
        return false;
    }
    std::fprintf(stderr,
                 "qvxview: %s holds lines that are no settings; its whole text is kept in %s\n",
                 store_file.toLocal8Bit().constData(), copy_path.toLocal8Bit().constData());
    return true;
}

// Writes what was set and tells whether `written` reached the store.
bool flush(QSettings& store, const ViewerSettings& written) {
    store.sync();
    if (store.status() == QSettings::AccessError) return false;
#ifdef Q_OS_WIN
    return store.status() == QSettings::NoError;
#else
    const FreshParse fresh(store.fileName());
    const QSettings* parsed = fresh.parsed();
    return parsed && parsed->status() == QSettings::NoError &&
           parsed->value(key(VALUE_QUICK_CAP)).toString() ==
               QString::fromStdString(written.quick_cap) &&
           parsed->value(key(VALUE_DELAY_TIME)).toString() ==
               QString::number(written.delay_time_ms) &&
           parsed->value(key(VALUE_ALWAYS_FULL)).toString() == (written.always_full ? "1" : "0") &&
           parsed->value(key(VALUE_SAFE_MODE)).toString() == (written.safe_mode ? "1" : "0");
#endif
}

}  // namespace

std::string default_quick_save_folder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath();
    return QDir(pictures).filePath("QuickCap").toStdString();
}

ViewerSettings default_viewer_settings() {
    ViewerSettings settings;
    settings.quick_cap = default_quick_save_folder();
    return settings;
}

std::string settings_store_location() {
    return open_store()->fileName().toStdString();
}

std::string damaged_copy_path() {
    return settings_store_location() + ".damaged";
}

StoreOpening open_viewer_settings() {
    StoreOpening opening;
    auto store = open_store();
    if (!store_exists(*store)) {
        opening.created = true;
        opening.settings = default_viewer_settings();
        put_settings(*store, opening.settings);
        store->setValue(key(VALUE_VERSION), key(VERSION_TEXT));
        opening.ok = flush(*store, opening.settings);
        return opening;
    }
    if (store->status() == QSettings::AccessError) {
        opening.ok = false;
        opening.settings = default_viewer_settings();
        return opening;
    }
    opening.settings = read_settings(*store);
    return opening;
}

ViewerSettings load_viewer_settings() {
    return read_settings(*open_store());
}

bool store_viewer_settings(const ViewerSettings& settings) {
    auto store = open_store();
    if (store->status() == QSettings::AccessError) return false;
#ifndef Q_OS_WIN
    if (!keep_damaged_copy(store->fileName())) return false;
#endif
    put_settings(*store, settings);
    return flush(*store, settings);
}

std::string stored_quick_save_folder() {
    return load_viewer_settings().quick_cap;
}

}  // namespace qvx::viewer
