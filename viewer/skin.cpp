#include "viewer/skin.h"

#include <QDir>
#include <QFile>
#include <QPixmapCache>

// Outside any namespace, as Qt's resource initialiser requires.
static void init_viewer_skin() {
    Q_INIT_RESOURCE(viewer_skin);
}

namespace qvx::viewer {

namespace {

// The front's own skin folder, window thread only.
QString& overlay_folder() {
    static QString folder;
    return folder;
}

QString override_path(const QString& name) {
    const QByteArray dir = qgetenv("QVX_SKIN_DIR");
    if (dir.isEmpty()) return {};
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png");
    return QFile::exists(path) ? path : QString();
}

}  // namespace

QPixmap Skin::named(const QString& name) {
    static const bool initialised = [] {
        init_viewer_skin();
        return true;
    }();
    (void)initialised;
    const QString& overlay = overlay_folder();
    const QString key = "qvx-skin-" + (overlay.isEmpty() ? name : overlay + "/" + name);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    QString path = override_path(name);
    if (path.isEmpty() && !overlay.isEmpty() && QFile::exists(overlay + "/" + name + ".png")) {
        path = overlay + "/" + name + ".png";
    }
    if (path.isEmpty()) path = ":/skin/" + name + ".png";
    pixmap.load(path);
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap Skin::face(int resource) {
    return named(QString::number(resource));
}

QPixmap Skin::picture(int control) {
    return named("ctl_" + QString::number(control));
}

bool Skin::has(const QString& name) {
    init_viewer_skin();
    const QString& overlay = overlay_folder();
    if (!overlay.isEmpty() && QFile::exists(overlay + "/" + name + ".png")) return true;
    return QFile::exists(":/skin/" + name + ".png");
}

void Skin::set_overlay(const QString& folder) {
    overlay_folder() = folder;
}

}  // namespace qvx::viewer
