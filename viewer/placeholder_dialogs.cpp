/*
 * Builds two dialogs in create() and lets the rest of the program show, hide and query them
 * through the ViewerDialogs interface. create() must run first: until then both window pointers
 * are null, and the other calls do nothing or answer false. The hooks passed to create() report
 * when the image processing window is shown or closed. The pointers clear themselves when Qt
 * deletes a window, so the same null checks also cover calls made after that.
 */
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/viewer_dialogs.h"

namespace qvx::viewer {

namespace {

// The image processing dialog's window (400 x 106 below the main window's normal place) with
// only its close key, and the options dialog with the texts the viewer sets at start; the
// effects and the settings store arrive with the still-output work.
class PlaceholderDialogs : public ViewerDialogs {
public:
    void create(QWidget* main_window, QSize screen, DialogHooks hooks) override {
        hooks_ = std::move(hooks);
        image_ = new QDialog(main_window, Qt::Tool | Qt::FramelessWindowHint);
        image_->setObjectName("image_processing_dialog");
        image_->setWindowTitle("Image Processing");
        // Places the window relative to an 847 x 630 area centred on the screen, 524 pixels below
        // its top. On a 1920 x 1080 screen x is (1920 - 847) / 2 = 536 and y is 225 + 524 = 749.
        image_->setGeometry((screen.width() - 847) / 2, (screen.height() - 630) / 2 + 524, 400, 106);
        auto* note = new QLabel("Image processing", image_);
        note->setGeometry(10, 40, 300, 20);
        auto* close = new QPushButton("X", image_);
        close->setObjectName("image_processing_close");
        close->setGeometry(382, 1, 14, 16);
        // The dialog is the context object, so the connection ends with it. It is hidden before
        // the hook runs, so image_processing_visible() already answers false inside the hook. The
        // hook may be empty, and calling an empty std::function would throw.
        QObject::connect(close, &QPushButton::clicked, image_, [this] {
            image_->hide();
            if (hooks_.image_processing_closed) hooks_.image_processing_closed();
        });

        options_ = new QDialog(main_window);
        options_->setObjectName("options_dialog");
        options_->setWindowTitle("Option Dialog");
        auto* layout = new QVBoxLayout(options_);
        folder_group_ = new QGroupBox(" 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)", options_);
        auto* folder_layout = new QVBoxLayout(folder_group_);
        folder_ = new QLabel("Static", folder_group_);
        change_ = new QPushButton("변경", folder_group_);
        folder_layout->addWidget(folder_);
        folder_layout->addWidget(change_);
        layout->addWidget(folder_group_);
        auto* delay_group = new QGroupBox(" 미니바 자동 숨김 시간 ", options_);
        auto* delay_layout = new QVBoxLayout(delay_group);
        delay_layout->addWidget(new QLabel("초", delay_group));
        delay_layout->addWidget(new QLabel("(0 초 = 항상 보임)", delay_group));
        layout->addWidget(delay_group);
        layout->addWidget(new QCheckBox("항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)", options_));
        layout->addWidget(new QLabel("(USB2.0이상 권장)", options_));
        safe_mode_ = new QCheckBox("안전모드 (저사양 그래픽카드에서 사용)", options_);
        layout->addWidget(safe_mode_);
        auto* ok = new QPushButton("OK", options_);
        auto* cancel = new QPushButton("Cancel", options_);
        layout->addWidget(ok);
        layout->addWidget(cancel);
        // Both keys only hide the dialog, so show_options() can bring the same one back.
        QObject::connect(ok, &QPushButton::clicked, options_, &QDialog::hide);
        QObject::connect(cancel, &QPushButton::clicked, options_, &QDialog::hide);
    }
    // The hook runs on every call, also when the window was already visible.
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
    // Nothing here enables these three controls again. The check of options_ also guards the plain
    // pointers below, which are its descendants and die with it.
    void set_full_speed() override {
        if (!options_) return;
        folder_->setEnabled(false);
        change_->setEnabled(false);
        safe_mode_->setEnabled(false);
    }
    // Deletion waits for the event loop, so options_ stays set until then. The image processing
    // window is left to its parent.
    void destroy() override {
        if (options_) options_->deleteLater();
    }

private:
    DialogHooks hooks_;
    QPointer<QDialog> image_;
    QPointer<QDialog> options_;
    // Owned by the options dialog through Qt's parent chain; use them only while options_ is not
    // null.
    QGroupBox* folder_group_ = nullptr;
    QLabel* folder_ = nullptr;
    QPushButton* change_ = nullptr;
    QCheckBox* safe_mode_ = nullptr;
};

}  // namespace

std::unique_ptr<ViewerDialogs> make_placeholder_dialogs() { return std::make_unique<PlaceholderDialogs>(); }

}  // namespace qvx::viewer
