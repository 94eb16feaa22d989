/*
 * Paints keys and pictures from the skin, looking the image up again at each paint. A key derives
 * its face number from its widget state and, where it has a second set, from a callback whose last
 * answer it remembers.
 */
#include "viewer/skin_button.h"

#include <QPainter>

#include "viewer/skin.h"

namespace qvx::viewer {

SkinButton::SkinButton(QWidget* parent, int control_id, const Faces& faces)
    : QAbstractButton(parent), control_id_(control_id), faces_(faces) {
    setObjectName(QString("key_%1").arg(control_id));
    setFocusPolicy(Qt::StrongFocus);
}

void SkinButton::set_frozen_faces(const Faces& frozen, std::function<bool()> frozen_now) {
    frozen_faces_ = frozen;
    has_frozen_set_ = true;
    frozen_now_ = std::move(frozen_now);
}

// Shares the storage of the frozen set, so a key has either a frozen set or a flag set, and the
// later call wins.
void SkinButton::set_flag_faces(const Faces& flag_set, std::function<bool()> flag_now) {
    set_frozen_faces(flag_set, std::move(flag_now));
    follows_flag_ = true;
}

int SkinButton::choose_face() const {
    // A key frozen while up and enabled keeps its live faces; the next press asks the callback,
    // and the frozen set then stays after release until a later press or disabled drawing asks
    // again.
    if (has_frozen_set_ && (follows_flag_ || !isEnabled() || isDown()) && frozen_now_)
        remembered_frozen_ = frozen_now_();
    const Faces& set = has_frozen_set_ && remembered_frozen_ ? frozen_faces_ : faces_;
    if (!isEnabled()) {
        // Taken from the first set even while the second is in use.
        if (faces_.disabled != 0) return faces_.disabled;
        return isDown() && set.pressed != 0 ? set.pressed : set.up;
    }
    if (set.focused != 0 && hasFocus()) return set.focused;
    if (isDown()) return set.pressed;
    return set.up;
}

// Not a pure query: like a paint, it can refresh the remembered state.
int SkinButton::current_face() const {
    return choose_face();
}

void SkinButton::paintEvent(QPaintEvent*) {
    const int face = choose_face();
    if (face == 0) return;
    QPainter painter(this);
    painter.drawPixmap(rect(), Skin::face(face));
}

SkinPicture::SkinPicture(QWidget* parent, int control_id, const QString& face_name)
    : QWidget(parent), control_id_(control_id), face_name_(face_name) {
    setObjectName(QString("picture_%1").arg(control_id));
    // Qt then skips erasing the background, so the painting must cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SkinPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), Skin::named(face_name_));
}

}  // namespace qvx::viewer
