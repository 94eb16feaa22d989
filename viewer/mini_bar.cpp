/*
 * Builds the small frameless tool window and wires its keys to the viewer. The constructor first
 * creates the client area, its background and the keys, then looks the keys up again by control
 * number to connect them, so a key must be added before it is wired. Some clicks call the viewer
 * directly, while Save and Print only raise a request flag in the view context.
 */
#include "viewer/mini_bar.h"

#include <QPainter>

#include "link/command_set.h"
#include "viewer/camera_keys.h"
#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/key_tips.h"
#include "viewer/main_window.h"
#include "viewer/viewer.h"
#include "viewer/window_drag.h"

namespace qvx::viewer {

namespace {

constexpr int DRAG_STRIP = 18;

}  // namespace

MiniBar::MiniBar(QWidget* owner, Viewer& viewer, const FrontProfile& profile)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), viewer_(viewer), profile_(profile) {
    setObjectName("mini_bar");
    setWindowTitle("Mini Control");
    // The client area is one pixel smaller on each side (1 + 106 + 1 = 108, 1 + 104 + 1 = 106),
    // which leaves the outer ring free for the frame that paintEvent draws.
    resize(108, 106);
    // Qt sets mouse tracking per widget, so the client, the background and each key need it too;
    // without it they get move events only while a button is held down.
    setMouseTracking(true);
    client_ = new QWidget(this);
    client_->setGeometry(1, 1, 106, 104);
    client_->setMouseTracking(true);
    auto* background = new SkinPicture(client_, MINI_BACKGROUND, "280");
    background->setGeometry(0, 0, 106, 104);
    background->setMouseTracking(true);

    // Places are relative to the client area. The lower rows all end at x = 102 (72 + 30, 4 + 98,
    // 57 + 45), which leaves the same 4 pixels on the right as on the left.
    add_key(MINI_CTRL, {364, 365, 416}, {1, 1, 13, 16});
    add_key(MINI_WIDE, {283, 284, 413}, {4, 23, 30, 15});
    add_key(MINI_TELE, {281, 282, 412}, {36, 23, 30, 15});
    add_key(MINI_AWC, {285, 286, 414}, {72, 23, 30, 15});
    SkinButton* capture = add_key(MINI_CAPTURE, {290, 291, 422}, {4, 46, 98, 15});
    capture->set_frozen_faces({298, 299, 422}, [this] { return viewer_.context().frozen.load(); });
    add_key(MINI_SAVE, {292, 293, 294}, {4, 65, 45, 15});
    add_key(MINI_PRINT, {295, 296, 297}, {57, 65, 45, 15});
    add_key(MINI_DIP, {300, 301, 302}, {4, 84, 45, 15});
    add_key(MINI_EXIT, {303, 304, 415}, {57, 84, 45, 15});

    // The lambda below captures the object this reference names, not the local name, so it stays
    // valid after the constructor as long as the viewer's CameraKeys lives.
    CameraKeys& keys = viewer_.camera_keys();
    keys.attach_hold_key(key(MINI_WIDE), HoldKey::WIDE);
    keys.attach_hold_key(key(MINI_TELE), HoldKey::TELE);
    connect(key(MINI_AWC), &QAbstractButton::clicked, this, [&keys] { keys.send(link::CMD_AWC); });
    connect(key(MINI_CAPTURE), &QAbstractButton::clicked, this, [this] {
        // At USB 1.1 the panel's Capture goes off first: the picture needs a whole frame.
        if (!viewer_.is_high_speed() && profile_.mini_capture_disables_panel_capture) {
            viewer_.control_panel()->set_enabled(PANEL_CAPTURE, false);
        }
        viewer_.toggle_live();
    });
    connect(key(MINI_SAVE), &QAbstractButton::clicked, this, [this] {
        viewer_.stop_timer1();
        viewer_.view_context().save_requested.store(true);
    });
    connect(key(MINI_PRINT), &QAbstractButton::clicked, this, [this] {
        viewer_.stop_timer1();
        viewer_.view_context().print_requested.store(true);
    });
    connect(key(MINI_DIP), &QAbstractButton::clicked, this,
            [this] { viewer_.show_image_processing(); });
    connect(key(MINI_EXIT), &QAbstractButton::clicked, this,
            [this] { viewer_.request_view_change(VIEW_HALF); });
    // The choice of the panel is recorded before the two windows change places.
    connect(key(MINI_CTRL), &QAbstractButton::clicked, this, [this] {
        viewer_.view_context().panel_chosen.store(true);
        hide();
        viewer_.control_panel()->show();
    });

    set_enabled(MINI_SAVE, false);
    set_enabled(MINI_PRINT, false);
    set_enabled(MINI_DIP, true);
    new WindowDrag(this, client_, DRAG_STRIP);
}

// The client area owns the button as its Qt parent; the map only keeps a pointer for lookup. Each
// control number must be added once, since a second button would take over the map entry while the
// first stayed on screen.
SkinButton* MiniBar::add_key(int control, const Faces& faces, QRect place) {
    auto* button = new SkinButton(client_, control, faces);
    button->setGeometry(place);
    describe_key(*button, KeyWindow::MINI_BAR, control);
    button->setMouseTracking(true);
    keys_[control] = button;
    return button;
}

SkinButton* MiniBar::key(int control) const {
    const auto it = keys_.find(control);
    return it == keys_.end() ? nullptr : it->second;
}

// A control number the bar does not have is ignored.
void MiniBar::set_enabled(int control, bool enable) {
    if (SkinButton* button = key(control)) button->setEnabled(enable);
}

void MiniBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(120, 128, 140));
    // A one-pixel pen draws the right and bottom lines at x + width and y + height, so the
    // rectangle is shrunk by one to keep them at column 107 and row 105, inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace qvx::viewer
