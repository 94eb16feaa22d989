/*
 * Filters the panel's messages and close requests before handing them to the target, on the
 * calling thread and without queueing. The silenced check comes first in each method, so a call
 * already past it still gets through.
 */
#include "twain/panel_messages.h"

#include "twain/source_messages.h"

namespace qvx::twain {

namespace {

// The caption alone is the lookup key.
std::string english(const std::string& caption, const std::string& text) {
    const auto ours = source_text_for(caption);
    return ours ? std::string(*ours) : text;
}

}  // namespace

void PanelMessages::show_message(const std::string& caption, const std::string& text,
                                 link::MessageIcon icon) {
    if (silenced()) return;
    target_.show_message(caption, english(caption, text), icon);
}

void PanelMessages::show_unowned_message(const std::string& caption, const std::string& text,
                                         link::MessageIcon icon) {
    if (silenced()) return;
    target_.show_unowned_message(caption, english(caption, text), icon);
}

void PanelMessages::request_close() {
    if (silenced()) return;
    target_.request_close();
}

}  // namespace qvx::twain
