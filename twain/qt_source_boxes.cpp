#include "twain/qt_source_boxes.h"

#include <QApplication>
#include <QWidget>

#include "desktop/message_log.h"
#include "desktop/message_presenter.h"

namespace qvx::twain {

namespace {

link::MessageIcon message_icon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::ERROR:
            return link::MessageIcon::ERROR;
        case BoxIcon::WARNING:
            return link::MessageIcon::WARNING;
        case BoxIcon::INFORMATION:
        case BoxIcon::NONE:
            break;
    }
    return link::MessageIcon::INFORMATION;
}

// The application's window that `handle` names, when it is one of the application's own Qt
// widgets. Only compared, never followed: a handle of another toolkit is no pointer of ours to
// read.
QWidget* application_window(void* handle) {
    if (!handle) return nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (static_cast<void*>(widget) == handle) return widget->window();
    }
    return nullptr;
}

}  // namespace

void QtSourceBoxes::show(const SourceBox& box) {
    const std::shared_ptr<PanelGui> gui = gui_->current();
    if (!gui) {
        log_.show(box);
        return;
    }
    desktop::append_message_log(box.caption, box.text);
    gui->run([&box] {
        desktop::BoxPresenter presenter;
        presenter.present({box.caption, box.text, message_icon(box.icon), box.owner != nullptr},
                          application_window(box.owner));
    });
}

}  // namespace qvx::twain
