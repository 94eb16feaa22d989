#include "viewer/skin.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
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

QString override_path(const QString& file) {
    const QByteArray dir = qgetenv("QVX_SKIN_DIR");
    if (dir.isEmpty()) return {};
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(file);
    return QFile::exists(path) ? path : QString();
}

// The file of a face: a user's folder, then the front's own faces (set_overlay), then the
// compiled-in skin; on a high-density screen (150% scaling and above) the face drawn at twice the
// size, NAME@2x.png, where there is one. The reader takes the ratio 2 from the name, and every
// face is painted into its key's rectangle, so the key keeps its size and gets the screen's
// sharpness.
QString face_path(const QString& name, bool twice) {
    const QString& overlay = overlay_folder();
    for (const QString& file :
         twice ? QStringList{name + "@2x.png", name + ".png"} : QStringList{name + ".png"}) {
        if (const QString path = override_path(file); !path.isEmpty()) return path;
        if (!overlay.isEmpty()) {
            if (const QString path = overlay + "/" + file; QFile::exists(path)) return path;
        }
        if (const QString path = ":/skin/" + file; QFile::exists(path)) return path;
    }
    return {};
}

bool high_density() {
    return qGuiApp && qGuiApp->devicePixelRatio() >= 1.5;
}

}  // namespace

QPixmap Skin::named(const QString& name) {
    static const bool initialised = [] {
        init_viewer_skin();
        return true;
    }();
    (void)initialised;
    const bool twice = high_density();
    const QString& overlay = overlay_folder();
    const QString key =
        "qvx-skin-" + (overlay.isEmpty() ? name : overlay + "/" + name) + (twice ? "@2x" : "");
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    if (const QString path = face_path(name, twice); !path.isEmpty()) pixmap.load(path);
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
