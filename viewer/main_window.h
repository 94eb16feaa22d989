#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <map>

#include "desktop/gui_post.h"
#include "pipeline/render/display_copy.h"
#include "pipeline/render/frame_sink.h"
#include "viewer/front_profile.h"
#include "viewer/skin_button.h"

namespace qvx::viewer {

class Viewer;

// The main window's client area: the skin picture of the normal layout or the black area of
// the full-size views, and over it the live picture. The picture is the renderer's alone: this
// widget copies the newest composed frame of the frame sink to the frame's rectangle and paints
// nothing else there.
class MainView : public QWidget, public render::FrameSinkListener {
    Q_OBJECT
  public:
    explicit MainView(QWidget* parent);
    ~MainView() override;

    // Window thread. The sink must outlive the view or be set to null first.
    void set_sink(render::FrameSink* sink);
    // Render thread, after each published frame: one repaint request is kept in flight, and the
    // repaint shows whatever is newest by then.
    void frame_published(const render::FrameInfo& info) override;
    void set_skin_shown(bool shown);
    void set_black_area(bool shown, QSize size);
    bool skin_shown() const { return skin_shown_; }
    bool black_area_shown() const { return black_shown_; }
    // Where the last shown frame went (empty before the first).
    QRect picture_place() const { return shown_place_; }
    // Frames taken from the sink and painted, and when the last one arrived and was painted
    // (steady clock, nanoseconds), for the benchmark.
    std::uint64_t frames_shown() const { return shown_.load(); }
    std::int64_t last_arrival_ns() const { return last_arrival_ns_.load(); }
    std::int64_t last_paint_ns() const { return last_paint_ns_.load(); }

  signals:
    void frame_shown();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void take_frame();

    render::FrameSink* sink_ = nullptr;
    QImage display_;  // the current frame in Format_RGB32
    std::atomic<bool> repaint_posted_{false};
    std::atomic<std::uint64_t> shown_{0};
    std::atomic<std::int64_t> last_arrival_ns_{0};
    std::atomic<std::int64_t> last_paint_ns_{0};
    std::int64_t pending_arrival_ns_ = 0;
    std::atomic<std::int64_t> published_ns_{0};
    std::uint64_t shown_sequence_ = 0;
    QRect shown_place_;
    bool frame_waiting_ = false;
    bool skin_shown_ = true;
    bool black_shown_ = false;
    QSize black_size_;
    // Declared last: destroyed first, so no posted work reaches a half-destroyed object.
    desktop::GuiPost gui_post_;
};

// The main view window: 602 x 524 with a thin border in the normal layout, captioned in the
// full view, borderless over the whole screen in the screen view. Its keys are the view keys,
// Ctrl, Quick, Exit, the minimise and close keys, A and Op., less those the front's profile
// leaves out and at the places it gives.
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(Viewer& viewer, const FrontProfile& profile);

    MainView* view() { return view_; }
    SkinButton* key(int control) const;
    // The keys and pictures of the normal layout (skin 2055 and all keys) or of the full-size
    // views (the black area only).
    void show_normal_decor(bool normal);
    // Places the client area: inside a thin border (normal layout) or over the whole window.
    void set_bordered(bool bordered);
    bool bordered() const { return bordered_; }
    // Timer 1: the mini bar's auto-hide delay.
    void start_timer1(std::uint32_t ms);
    void stop_timer1();
    bool timer1_active() const { return timer1_.isActive(); }
    // Once per run the keys are drawn again over the first picture.
    void redraw_keys();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void add_key(int control, const Faces& faces, QRect place);
    template <class Action>
    void on_click(int control, Action action);

    Viewer& viewer_;
    const FrontProfile& profile_;
    MainView* view_;
    std::map<int, SkinButton*> keys_;
    QTimer timer1_;
    bool bordered_ = true;
};

}  // namespace qvx::viewer
