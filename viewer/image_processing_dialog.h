#pragma once

#include <functional>

#include <QDialog>
#include <QSize>

#include "pipeline/effect_settings.h"

namespace qvx::viewer {

// The image processing tool window: 400 x 106, directly below the main window's normal place.
class ImageProcessingDialog : public QDialog {
public:
    ImageProcessingDialog(QWidget* owner, QSize screen, pipeline::EffectSettings& effects);
    // Called after X has hidden the dialog.
    void on_closed(std::function<void()> closed) { closed_ = std::move(closed); }

private:
    pipeline::EffectSettings& effects_;
    std::function<void()> closed_;
};

}  // namespace qvx::viewer
