#include "viewer/image_processing_dialog.h"

#include <QLabel>
#include <QPushButton>

namespace qvx::viewer {

ImageProcessingDialog::ImageProcessingDialog(QWidget* owner, QSize screen, pipeline::EffectSettings& effects)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), effects_(effects) {
    setObjectName("image_processing_dialog");
    setWindowTitle("Image Processing");
    setGeometry((screen.width() - 847) / 2, (screen.height() - 630) / 2 + 524, 400, 106);
    auto* note = new QLabel("Image processing", this);
    note->setGeometry(10, 40, 300, 20);
    auto* close = new QPushButton("X", this);
    close->setObjectName("image_processing_close");
    close->setGeometry(382, 1, 14, 16);
    QObject::connect(close, &QPushButton::clicked, this, [this] {
        hide();
        if (closed_) closed_();
    });
}

}  // namespace qvx::viewer
