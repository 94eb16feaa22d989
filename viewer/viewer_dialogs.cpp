/*
 * Builds the image processing and options dialogs once, hidden, and passes what happens in them on
 * to the hooks the caller supplied. create() has to come first: until then the show calls do
 * nothing and the visibility query answers false.
 */
#include "viewer/viewer_dialogs.h"

#include <QPointer>

#include "viewer/image_processing_dialog.h"
#include "viewer/options_dialog.h"

namespace qvx::viewer {

namespace {

class Dialogs : public ViewerDialogs {
  public:
    void create(QWidget* main_window, QSize screen, pipeline::EffectSettings& effects,
                DialogHooks hooks) override {
        // Stored before the options dialog is built, because options_hooks() reads hooks_ to
        // decide whether that dialog gets a warning callback.
        hooks_ = std::move(hooks);
        image_ = new ImageProcessingDialog(main_window, screen, effects);
        image_->on_closed([this] {
            if (hooks_.image_processing_closed) hooks_.image_processing_closed();
        });
        image_->hide();
        options_ = new OptionsDialog(main_window, options_hooks());
        options_->set_korean_texts();
        options_->hide();
        if (hooks_.settings_loaded) hooks_.settings_loaded(options_->loaded());
    }
    void show_image_processing() override {
        if (!image_) return;
        image_->show();
        image_->raise();
        if (hooks_.image_processing_shown) hooks_.image_processing_shown();
    }
    bool image_processing_visible() const override { return image_ && image_->isVisible(); }
    void show_options() override {
        if (options_) options_->show();
    }
    void set_full_speed() override {
        if (options_) options_->set_full_speed();
    }
    void destroy() override {
        // Deletion waits for the event loop, so options_ stays set until then and turns null by
        // itself.
        if (options_) options_->deleteLater();
    }

  private:
    OptionsDialog::Hooks options_hooks() {
        OptionsDialog::Hooks hooks;
        hooks.stored = [this](const ViewerSettings& stored) {
            if (hooks_.settings_stored) hooks_.settings_stored(stored);
        };
        if (hooks_.show_warning) {
            hooks.warn = [this](const std::string& caption, const std::string& text) {
                hooks_.show_warning(caption, text);
            };
        }
        return hooks;
    }

    DialogHooks hooks_;
    // The main window owns both dialogs as their Qt parent; a QPointer turns null when its dialog
    // is deleted, which the null checks above rely on.
    QPointer<ImageProcessingDialog> image_;
    QPointer<OptionsDialog> options_;
};

}  // namespace

std::unique_ptr<ViewerDialogs> make_viewer_dialogs() {
    return std::make_unique<Dialogs>();
}

}  // namespace qvx::viewer
