#pragma once

// The two questions before a print: the page setup, then the printer dialog (printer, copies,
// or a PDF file to print to).
//
// Window thread only; each dialog runs a modal loop until answered.

#include <QImage>
#include <QPrinter>
#include <memory>
#include <optional>

#include "output/page_setup_dialog.h"
#include "output/print_layout.h"

class QWidget;

namespace qvx::output {

inline constexpr const char* PRINT_DIALOG_OBJECT_NAME = "qvx_print_dialog";

struct PrintChoice {
    std::unique_ptr<QPrinter> printer;  // set up for the job: paper, orientation, printer
    PageSetup setup;
    int copies = 1;
};

// Shows the page setup for `picture` (owned by `owner`) on the default printer's paper, then
// the printer dialog with that paper. Nothing when either was cancelled. `position` goes in as
// the last print's and comes out as the one chosen now, also when cancelled: a position key
// takes effect when it is pressed.
std::optional<PrintChoice> choose_print(QWidget* owner, const QImage& picture,
                                        PrintPosition& position, const FaceSource& faces);

// Cancels the page setup or printer dialog of `owner` that is open.
void close_print_dialogs(QWidget* owner);

}  // namespace qvx::output
