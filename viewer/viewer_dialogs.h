#pragma once

#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/effect_settings.h"
#include "viewer/settings_store.h"

namespace qvx::viewer {

// What the dialogs tell the viewer.
struct DialogHooks {
    // The image processing dialog became visible: both DIP keys go off.
    std::function<void()> image_processing_shown;
    // Its close key was pressed (it hides): the DIP keys come back by the viewer's rules.
    std::function<void()> image_processing_closed;
    // OK in the options dialog stored these settings; the delay and safe mode apply at once.
    std::function<void(const ViewerSettings&)> settings_stored;
    // The options dialog was created and loaded these settings from the store (the program's
    // copies at start; the store was created with the defaults on the first run).
    std::function<void(const ViewerSettings&)> settings_loaded;
    // A dialog's warning box (caption, text), shown through the viewer's messages.
    std::function<void(const std::string& caption, const std::string& text)> show_warning;
};

// The image processing dialog and the options dialog, created once at start, hidden, and then
// only shown and hidden.
class ViewerDialogs {
  public:
    virtual ~ViewerDialogs() = default;
    // Creates both dialogs, hidden and owned by the main window, with the options dialog's
    // Korean texts; creating the options dialog loads the settings. `screen` is the screen size
    // from which the image processing dialog takes its place below the main window, and
    // `effects` the live view's effect settings, which the image processing dialog alone writes.
    virtual void create(QWidget* main_window, QSize screen, pipeline::EffectSettings& effects,
                        DialogHooks hooks) = 0;
    virtual void show_image_processing() = 0;
    virtual bool image_processing_visible() const = 0;
    virtual void show_options() = 0;
    // USB 1.1: the options dialog's quick-save folder, its Change... key and Safe Mode go off.
    virtual void set_full_speed() = 0;
    // Program end: the options dialog goes (the image processing dialog stays with its owner).
    virtual void destroy() = 0;
};

std::unique_ptr<ViewerDialogs> make_viewer_dialogs();

}  // namespace qvx::viewer
