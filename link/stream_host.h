#pragma once

namespace qvx::link {

// What the stream and the render threads do to the program's windows. The viewer implements it
// over its widgets; tests record the calls. Message boxes and the close request go through
// LinkHost, as for the rest of the camera link.
//
// Every call comes from a stream or render thread, never from the window thread. An
// implementation must return promptly and must not wait for the window thread (post the change
// to it and return): at exit the window thread waits for the stream threads.
class StreamHost {
  public:
    virtual ~StreamHost() = default;

    // Capture, and Save with Print, on the control panel and the mini control bar together.
    virtual void enable_capture(bool enable) = 0;
    virtual void enable_save_print(bool enable) = 0;
    // The keys that only work in the full view: the mini bar's CTRL and the panel's Mini and
    // close keys.
    virtual void enable_full_view_keys(bool enable) = 0;
    // The camera keys of the control panel (their own rules say which of them come on).
    virtual void enable_camera_keys(bool enable) = 0;
    // Every window repaints (a smaller picture leaves the rest of the old one behind).
    virtual void invalidate_screen() = 0;
    // The window layouts of the views, applied when a view change ends.
    virtual void apply_full_layout() = 0;
    virtual void apply_normal_layout() = 0;
    virtual void apply_screen_layout() = 0;
    // The status display forgets the state words it showed last, so that the next valid ones are
    // shown whatever they hold.
    virtual void reset_panel_status() = 0;
    // Brings the control panel's indicators and keys up to date from the polled state words.
    // Called on the stream's panel-refresh worker, never on a render thread.
    virtual void refresh_panel_status() = 0;
    // Screen view: show or hide the mini control bar (called for every frame there).
    virtual void show_mini_bar(bool show) = 0;
    // Once per program run, after the first picture: the panel repaints (when asked) and the
    // main window's keys are drawn again over the picture.
    virtual void redraw_over_first_frame(bool invalidate_panel) = 0;
};

}  // namespace qvx::link
