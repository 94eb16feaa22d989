/*
 * Logs the caption and text, then shows a modal box that blocks in exec() until it is answered or
 * a timer set from the environment closes it.
 */
#include "recorder/message_box.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdlib>

#include "link/message_log.h"

namespace qvx::recorder {

namespace {

QMessageBox::Icon qt_icon(link::MessageIcon icon) {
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

// Returns -1 for no automatic closing: variable unset, empty, negative or without leading digits.
// Trailing characters are ignored, so "250ms" gives 250, and "0" is a valid delay.
int autoclose_ms() {
    const char* value = std::getenv("QVX_MESSAGE_AUTOCLOSE");
    if (!value || !*value) return -1;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    if (end == value || ms < 0) return -1;
    return static_cast<int>(ms);
}

}  // namespace

void QtMessagePresenter::present(QWidget* owner, const std::string& caption,
                                 const std::string& text, link::MessageIcon icon) {
    link::append_message_log(caption, text);
    QMessageBox box(qt_icon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, owner);
    box.setDefaultButton(QMessageBox::Ok);
    // Armed before exec(), which blocks; the box's own event loop delivers the timer. A delay of 0
    // closes the box once that loop runs.
    if (const int ms = autoclose_ms(); ms >= 0) {
        QPointer<QMessageBox> guard(&box);
        QTimer::singleShot(ms, &box, [guard] {
            if (guard) guard->done(QMessageBox::Ok);
        });
    }
    box.exec();
}

}  // namespace qvx::recorder
