/*
 * Draws the composed frames and the keys of the main window. A frame travels in three steps:
 * frame_published() notes its arrival and posts a call, take_frame() copies the newest frame into
 * display_ and asks for a repaint, and paintEvent() draws it and records that it was shown.
 * MainWindow holds the MainView, builds its keys from fixed places that the profile can change,
 * and turns clicks and timer 1 into calls on the Viewer.
 */
#include "viewer/main_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>

#include "viewer/control_ids.h"
#include "viewer/key_tips.h"
#include "viewer/skin.h"
#include "viewer/viewer.h"
#include "viewer/window_drag.h"

namespace qvx::viewer {

namespace {

// The strip along the top of the client area by which the window is dragged.
constexpr int DRAG_STRIP = 22;

}  // namespace

MainView::MainView(QWidget* parent) : QWidget(parent) {
    setObjectName("main_view");
    // paintEvent() fills the whole exposed area itself, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt reports moves only while a button is down, and the input hooks could
    // not notice a pointer moving over the picture.
    setMouseTracking(true);
}

MainView::~MainView() {
    set_sink(nullptr);
}

void MainView::set_sink(render::FrameSink* sink) {
    // The old sink is called here, so it must still exist when it is replaced or when the view is
    // destroyed. Detaching it keeps it from calling a view that no longer listens to it.
    if (sink_) sink_->set_listener(nullptr);
    sink_ = sink;
    shown_sequence_ = 0;
    if (sink_) sink_->set_listener(this);
}

namespace {

std::int64_t steady_ns() {
    // A steady clock never jumps when the system time is set, so arrival and paint times can be
    // subtracted.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void MainView::frame_published(const render::FrameInfo&) {
    published_ns_.store(steady_ns(), std::memory_order_relaxed);
    // At most one call is pending. If three frames arrive before the window thread gets to run,
    // the first posts the call and the other two only renew the arrival time; take_frame() then
    // fetches the newest.
    if (repaint_posted_.exchange(true)) return;
    gui_post_.post([this] { take_frame(); });
}

void MainView::take_frame() {
    // Cleared before the frame is taken: a frame published during the copy then posts a call of
    // its own. Cleared afterwards, that frame could be left waiting until the next one arrives.
    repaint_posted_.store(false);
    if (!sink_) return;
    const std::int64_t arrival = published_ns_.load(std::memory_order_relaxed);
    const render::ComposedFrame* frame = sink_->take_newest();
    if (!frame) return;
    // Done once per frame, so later repaints of the same picture can reuse the copy.
    render::copy_to_display(frame->image, display_);
    const QRect old_place = shown_place_;
    shown_place_ = frame->info.rect;
    pending_arrival_ns_ = arrival;
    frame_waiting_ = true;
    // Covers the old place too, so that a picture that moves or shrinks leaves no remains: going
    // from 1024 x 768 to 512 x 384 at the same corner repaints the full 1024 x 768.
    update(old_place.united(shown_place_));
}

void MainView::set_skin_shown(bool shown) {
    skin_shown_ = shown;
    update();
}

void MainView::set_black_area(bool shown, QSize size) {
    black_shown_ = shown;
    black_size_ = size;
    update();
}

// The layers go from back to front: background colour, skin, black area, picture. The early
// returns leave frame_waiting_ set, so a frame counts as shown only when a paint has really drawn
// it.
void MainView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, QColor(28, 31, 36));
    if (skin_shown_) painter.drawPixmap(QRect(0, 0, 600, 521), Skin::picture(MAIN_SKIN));
    if (black_shown_) painter.fillRect(QRect(QPoint(0, 0), black_size_), Qt::black);
    const render::ComposedFrame* frame = sink_ ? sink_->current() : nullptr;
    if (!frame || frame->image.isNull()) return;
    if (!frame->info.rect.intersects(area)) return;
    // The frame taken last, in the surface's own format (see take_frame).
    if (display_.size() == frame->image.size()) {
        painter.drawImage(frame->info.rect, display_);
    } else {
        // display_ does not match the current frame, for instance because nothing has been copied
        // yet, so the painter draws the frame's own image.
        painter.drawImage(frame->info.rect, frame->image);
    }
    // Counts frames, not paints: a repaint after another window uncovered this one finds the flag
    // cleared and changes nothing.
    if (frame_waiting_) {
        frame_waiting_ = false;
        shown_.fetch_add(1, std::memory_order_relaxed);
        last_arrival_ns_.store(pending_arrival_ns_, std::memory_order_relaxed);
        last_paint_ns_.store(steady_ns(), std::memory_order_relaxed);
        emit frame_shown();
    }
}

MainWindow::MainWindow(Viewer& viewer, const FrontProfile& profile)
    : QWidget(nullptr), viewer_(viewer), profile_(profile) {
    setObjectName("main_window");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowIcon(QIcon(Skin::face(239)));
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!profile_.initial_title.empty())
        setWindowTitle(QString::fromStdString(profile_.initial_title));
    view_ = new MainView(this);
    // The view mode is read each time the condition is asked, so it follows view changes without a
    // new WindowDrag.
    new WindowDrag(this, view_, DRAG_STRIP,
                   [this] { return !is_full_size_view(viewer_.context().view_mode.load()); });
    set_bordered(true);

    // Places are relative to the view, inside the border. The keys of the bottom row are 60 wide
    // and start 66 apart within each group (43, 109, 175, 241), which leaves gaps of 6.
    add_key(MAIN_QUAR, {227, 228, 337}, {43, 461, 60, 44});
    add_key(MAIN_HALF, {229, 230, 338}, {109, 461, 60, 44});
    add_key(MAIN_FULL, {231, 232, 339}, {175, 461, 60, 44});
    add_key(MAIN_SCREEN, {237, 238, 340}, {241, 461, 60, 44});
    add_key(MAIN_QUICK, {402, 404, 403}, {362, 461, 60, 44});
    add_key(MAIN_CTRL, {233, 234, 401}, {428, 461, 60, 44});
    add_key(MAIN_EXIT, {235, 236, 0}, {494, 461, 60, 44});
    add_key(MAIN_CLOSE, {405, 406, 0}, {584, 1, 15, 19});
    add_key(MAIN_MINIMISE, {407, 408, 0}, {568, 1, 15, 19});
    add_key(MAIN_ABOUT, {420, 421, 0}, {1, 1, 14, 19});
    add_key(MAIN_OPTIONS, {424, 426, 0}, {510, 3, 45, 15});

    // These lines must follow the add_key() calls, because on_click() finds its button in keys_.
    on_click(MAIN_QUAR, [this] { viewer_.request_view_change(VIEW_QUARTER); });
    on_click(MAIN_HALF, [this] { viewer_.request_view_change(VIEW_HALF); });
    on_click(MAIN_FULL, [this] { viewer_.request_view_change(VIEW_FULL); });
    on_click(MAIN_SCREEN, [this] { viewer_.request_view_change(VIEW_SCREEN); });
    on_click(MAIN_QUICK, [this] { viewer_.quick_save(); });
    on_click(MAIN_CTRL, [this] { viewer_.show_control_panel(); });
    on_click(MAIN_EXIT, [this] { viewer_.exit_program(); });
    on_click(MAIN_CLOSE, [this] { viewer_.exit_program(); });
    on_click(MAIN_MINIMISE, [this] { showMinimized(); });
    on_click(MAIN_ABOUT, [this] { viewer_.show_about(); });
    on_click(MAIN_OPTIONS, [this] { viewer_.show_options(); });

    timer1_.setSingleShot(false);
    connect(&timer1_, &QTimer::timeout, this, [this] { viewer_.timer1_fired(); });
}

void MainWindow::add_key(int control, const Faces& faces, QRect place) {
    const auto& left_out = profile_.main_keys_left_out;
    if (std::find(left_out.begin(), left_out.end(), control) != left_out.end()) return;
    // The search does not stop at a match, so the last entry for a key decides its place.
    for (const auto& [moved, elsewhere] : profile_.main_key_places) {
        if (moved == control) place = elsewhere;
    }
    auto* button = new SkinButton(view_, control, faces);
    button->setGeometry(place);
    describe_key(*button, KeyWindow::MAIN, control);
    keys_[control] = button;
}

template <class Action>
void MainWindow::on_click(int control, Action action) {
    // A key left out by the profile has no button and is skipped, so the constructor can name
    // every key without asking the profile.
    if (SkinButton* button = key(control)) connect(button, &QAbstractButton::clicked, this, action);
}

SkinButton* MainWindow::key(int control) const {
    const auto it = keys_.find(control);
    return it == keys_.end() ? nullptr : it->second;
}

void MainWindow::set_bordered(bool bordered) {
    bordered_ = bordered;
    const int inset = bordered ? 1 : 0;
    // A bordered window of 602 x 523 gives a view of 600 x 521 at (1, 1), exactly the size at
    // which the skin is drawn. Without a border the view covers the whole window, border line
    // included.
    view_->setGeometry(inset, inset, width() - 2 * inset, height() - 2 * inset);
}

void MainWindow::show_normal_decor(bool normal) {
    view_->set_skin_shown(normal);
    // The keys are children of the view and would otherwise lie on top of the picture.
    for (auto& [control, button] : keys_) button->setVisible(normal);
}

void MainWindow::start_timer1(std::uint32_t ms) {
    timer1_.start(static_cast<int>(ms));
}

void MainWindow::stop_timer1() {
    timer1_.stop();
}

void MainWindow::redraw_keys() {
    for (auto& [control, button] : keys_) {
        // Keys that are hidden must stay so; without this test the show() below would bring them
        // back.
        if (!button->isVisible()) continue;
        button->hide();
        button->show();
    }
}

void MainWindow::paintEvent(QPaintEvent*) {
    // The thin border of the normal layout; the client area paints the rest.
    QPainter painter(this);
    painter.setPen(QColor(120, 128, 140));
    // With a one-pixel pen drawRect() reaches one pixel beyond the given width and height, so the
    // rectangle is made one smaller to keep the right and bottom lines inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close (the caption's X in the full view) ends the program as X does.
    if (viewer_.running()) {
        // The window stays open for now and the viewer runs its own ending. A close that comes
        // once running() is false is accepted below, without starting the ending again.
        event->ignore();
        viewer_.exit_program();
        return;
    }
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent*) {
    // No layout manages the view, so its geometry is worked out again for each new size, with the
    // border setting last chosen.
    set_bordered(bordered_);
}

}  // namespace qvx::viewer
