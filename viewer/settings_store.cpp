#include "viewer/settings_store.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace qvx::viewer {

std::string default_quick_save_folder() {
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::homePath();
    return QDir(pictures).filePath("QuickCap").toStdString();
}

ViewerSettings load_viewer_settings() {
    QSettings store(QSettings::IniFormat, QSettings::UserScope, "ORV_KM20");
    ViewerSettings settings;
    settings.quick_cap = store.value("QuickCap", QString::fromStdString(default_quick_save_folder())).toString().toStdString();
    settings.delay_time_ms = store.value("DelayTime", settings.delay_time_ms).toUInt();
    settings.always_full = store.value("AlwaysFull", 0).toUInt() != 0;
    settings.safe_mode = store.value("SafeMode", 0).toUInt() != 0;
    return settings;
}

std::string stored_quick_save_folder() { return load_viewer_settings().quick_cap; }

}  // namespace qvx::viewer
