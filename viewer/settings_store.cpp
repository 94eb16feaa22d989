#include "viewer/settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "pipeline/atomic_file.h"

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

#ifdef Q_OS_WIN
// Writes what was set and tells whether it reached the registry.
bool flush(QSettings& store) {
    store.sync();
    return store.status() == QSettings::NoError;
}
#else
// QSettings parses a file once and shares what it read among all its objects of that file while
// the file keeps its size and time; it shares what was set and not yet written the same way,
// and every later object of that file tries to write it again. So a write that fails (a full
// disk) would stay pending in this process: every later read would fail too, and the first one
// after the disk has room again would write the refused values over the good file. No object of
// the store's own name therefore ever sets a value. A store's text is parsed and edited under a
// fresh name in a work folder beside the store (on the same disk, so that a full disk shows
// there), and the checked result replaces the store in one step.
class WorkFolder {
  public:
    explicit WorkFolder(const QString& store_file)
        : dir_(QFileInfo(store_file).absolutePath() + "/." + QFileInfo(store_file).fileName() +
               "-XXXXXX") {}
    bool valid() const { return dir_.isValid(); }
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // Writes `text` to the work file `name`, which no QSettings object has seen, and opens it;
    // null when the file cannot be written.
    std::unique_ptr<QSettings> parse(const char* name, const QByteArray& text) const {
        if (!valid()) return nullptr;
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
            return nullptr;
        }
        file.close();
        return std::make_unique<QSettings>(file.fileName(), QSettings::IniFormat);
    }

  private:
    QTemporaryDir dir_;
};

std::optional<QByteArray> read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return text;
}

// Writing a store that did not parse keeps only what did; the whole text is kept in a copy
// beside it first, so that a hand edit gone wrong loses nothing.
bool keep_damaged_copy(const QString& store_file) {
    if (!QFileInfo(store_file).isFile()) return true;
    const std::optional<QByteArray> text = read_whole(store_file);
    if (!text) return false;
    const WorkFolder work(store_file);
    const std::unique_ptr<QSettings> parsed = work.parse("parsed.ini", *text);
    if (!parsed) return false;
    if (parsed->status() != QSettings::FormatError) return true;
    const QString copy_path = QString::fromStdString(damaged_copy_path());
    QFile copy(copy_path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        copy.write(*text) != text->size() || !copy.flush()) {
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

// Whether a parsed text holds `written` as the store keeps it.
bool holds(const QSettings& parsed, const ViewerSettings& written) {
    return parsed.status() == QSettings::NoError &&
           parsed.value(key(VALUE_QUICK_CAP)).toString() ==
               QString::fromStdString(written.quick_cap) &&
           parsed.value(key(VALUE_DELAY_TIME)).toString() ==
               QString::number(written.delay_time_ms) &&
           parsed.value(key(VALUE_ALWAYS_FULL)).toString() == (written.always_full ? "1" : "0") &&
           parsed.value(key(VALUE_SAFE_MODE)).toString() == (written.safe_mode ? "1" : "0");
}

// The objects of the store's name compare its size and its time (to the millisecond) to tell
// whether it must be read again: a new text of the old size within the old millisecond gets a
// time one millisecond later. (No test can force two writes into one millisecond; a file system
// with coarser times, such as FAT's two seconds, keeps the risk.)
void mark_as_changed(const QString& store_file, qint64 old_size, const QDateTime& old_time) {
    const QFileInfo now(store_file);
    if (!old_time.isValid() || now.size() != old_size || now.lastModified() != old_time) return;
    QFile file(store_file);
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(old_time.addMSecs(1), QFileDevice::FileModificationTime);
    }
}

// Writes the store through a work copy, as above: `edit` sets the values on the copy, and the
// store is replaced only by a text that parses and holds `written`. False, with the store and
// what this process reads from it unchanged, on any failure.
bool write_store(const QString& store_file, const std::function<void(QSettings&)>& edit,
                 const ViewerSettings& written) {
    const QFileInfo store(store_file);
    // A folder or any other thing that is no file at the store's place is left alone.
    if (store.exists() && !store.isFile()) return false;
    if (!QDir().mkpath(store.absolutePath())) return false;
    QByteArray text;
    if (store.exists()) {
        const std::optional<QByteArray> old = read_whole(store_file);
        if (!old) return false;
        text = *old;
    }
    const WorkFolder work(store_file);
    QByteArray edited;
    {
        const std::unique_ptr<QSettings> copy = work.parse("edit.ini", text);
        if (!copy) return false;
        edit(*copy);
        copy->sync();
        const std::optional<QByteArray> result = read_whole(copy->fileName());
        if (!result) return false;
        edited = *result;
    }
    const std::unique_ptr<QSettings> check = work.parse("check.ini", edited);
    if (!check || !holds(*check, written)) return false;

    const qint64 old_size = store.exists() ? store.size() : -1;
    const QDateTime old_time = store.exists() ? store.lastModified() : QDateTime();
    const QByteArray path = QFile::encodeName(store_file);
    if (!pipeline::write_file_atomically(std::filesystem::path(path.toStdString()),
                                         {reinterpret_cast<const std::uint8_t*>(edited.constData()),
                                          static_cast<std::size_t>(edited.size())})) {
        return false;
    }
    mark_as_changed(store_file, old_size, old_time);
    return true;
}
#endif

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
        const auto put_defaults = [&opening](QSettings& target) {
            put_settings(target, opening.settings);
            target.setValue(key(VALUE_VERSION), key(VERSION_TEXT));
        };
#ifdef Q_OS_WIN
        put_defaults(*store);
        opening.ok = flush(*store);
#else
        opening.ok = write_store(store->fileName(), put_defaults, opening.settings);
#endif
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

ViewerSettings load_viewer_settings_from(const std::string& ini_path) {
    const QSettings store(QString::fromStdString(ini_path), QSettings::IniFormat);
    return read_settings(store);
}

bool store_viewer_settings(const ViewerSettings& settings) {
    auto store = open_store();
    if (store->status() == QSettings::AccessError) return false;
#ifdef Q_OS_WIN
    put_settings(*store, settings);
    return flush(*store);
#else
    if (!keep_damaged_copy(store->fileName())) return false;
    return write_store(
        store->fileName(), [&settings](QSettings& target) { put_settings(target, settings); },
        settings);
#endif
}

std::string stored_quick_save_folder() {
    return load_viewer_settings().quick_cap;
}

}  // namespace qvx::viewer
