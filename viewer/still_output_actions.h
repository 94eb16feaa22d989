#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "output/print_dialogs.h"
#include "output/print_layout.h"
#include "output/still_save.h"
#include "pipeline/render/still_output.h"

class QFileDialog;
class QWidget;

namespace qvx::desktop {
class MessageCenter;
}

namespace qvx::viewer {

// Asks where to save the frozen picture: the chosen path and title, or nothing when the person
// cancelled. Window thread only; runs a modal loop until answered.
using SaveAsChooser = std::function<std::optional<output::SaveAsChoice>(QWidget* owner)>;

// Asks how to print the frozen picture: the page setup, then the printer dialog. Nothing when
// either was cancelled. `position` is the last print's position and takes the one chosen.
// Window thread only; runs modal loops until answered.
using PrintChooser = std::function<std::optional<output::PrintChoice>(
    QWidget* owner, const QImage& picture, output::PrintPosition& position)>;

// The viewer's page setup (with the position keys of the viewer's skin) and printer dialog.
std::optional<output::PrintChoice> choose_with_print_dialogs(QWidget* owner, const QImage& picture,
                                                             output::PrintPosition& position);

// The viewer's Save As dialog, owned by `owner` and not yet shown: Qt's own dialog (the same on
// every desktop), JPEG and BITMAP filters with JPEG chosen, "bmp" added to a name typed without
// an extension, and a question before an existing file is replaced.
QFileDialog* make_save_as_dialog(QWidget* owner);
// Shows that dialog and answers what it chose.
std::optional<output::SaveAsChoice> choose_with_save_as_dialog(QWidget* owner);

struct StillOutputParts {
    desktop::MessageCenter& messages;
    // The main window, owner of the Save As dialog; asked on the window thread.
    std::function<QWidget*()> owner;
    SaveAsChooser chooser;  // empty: choose_with_save_as_dialog
    // The quick-save folder, read at every quick save; empty: stored_quick_save_folder().
    std::function<std::string()> quick_save_folder;
    // Posts work to the window thread; empty: a channel of the still output's own. The viewer
    // passes its own channel, so that a question comes after the key changes that the
    // frozen-picture thread posted before it.
    std::function<void(std::function<void()>)> post;
    PrintChooser print_chooser;  // empty: choose_with_print_dialogs
};

// Save, quick save and print of the frozen picture, as the frozen-picture threads call them.
//
// Threading: the saves and the print job run on the calling thread (a frozen-picture thread,
// or the window thread in tests). A Save As or a print posts its dialogs to the window thread
// (the one that made this object) and waits for the answer; cancel_dialogs() (window thread)
// ends that wait at once with "cancelled", even while a dialog's own modal loop is still
// unwinding, so that the window thread can join the frozen-picture thread right after it.
// Messages go to the MessageCenter, which queues them when they come from another thread, so no
// save or print waits for a message box. The print position is kept from one print to the next
// and is touched on the window thread only.
std::unique_ptr<render::StillOutput> make_still_output(StillOutputParts parts);

// The folder a quick save writes to: the stored "QuickCap", or the default folder when that is
// empty (a hand-edited or half-written store).
std::string quick_save_folder_or_default(const std::string& stored);

}  // namespace qvx::viewer
