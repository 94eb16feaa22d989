#include "desktop/message_presenter.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "desktop/autoclose_setting.h"

namespace qvx::desktop {

namespace {

QMessageBox::Icon box_icon(link::MessageIcon icon) {
    switch (icon) {
        case link::MessageIcon::WARNING:
            return QMessageBox::Warning;
        case link::MessageIcon::ERROR:
            return QMessageBox::Critical;
        case link::MessageIcon::INFORMATION:
            return QMessageBox::Information;
        case link::MessageIcon::QUESTION:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

BoxPresenter::BoxPresenter() : autoclose_ms_(autoclose_from_environment()) {}

BoxPresenter::~BoxPresenter() = default;

void BoxPresenter::present(const Message& message, QWidget* owner) {
    if (dismissed_) return;
    QMessageBox box(box_icon(message.icon), QString::fromStdString(message.caption),
                    QString::fromStdString(message.text), QMessageBox::Ok, owner);
    box.setDefaultButton(QMessageBox::Ok);
    if (autoclose_ms_) {
        // The box is the timer's context: a box answered first takes its timer with it.
        QTimer::singleShot(*autoclose_ms_, &box, [&box] { box.defaultButton()->click(); });
    }
    open_.push_back(&box);
    box.exec();
    open_.erase(std::find(open_.begin(), open_.end(), &box));
}

void BoxPresenter::dismiss() {
    dismissed_ = true;
    // Each answer ends that box's modal loop once control is back in it.
    for (QMessageBox* box : open_) box->done(QMessageBox::Ok);
}

}  // namespace qvx::desktop
