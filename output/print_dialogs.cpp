#include "output/print_dialogs.h"

#include <QAbstractPrintDialog>
#include <QMarginsF>
#include <QPageLayout>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "output/printer_media.h"

namespace qvx::output {
namespace {

std::unique_ptr<QPrinter> printer_for(const PrinterMedia& media, const PageSetup& setup) {
    auto printer = media.printer.isEmpty()
                       ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                       : std::make_unique<QPrinter>(QPrinterInfo::printerInfo(media.printer),
                                                    QPrinter::HighResolution);
    // The job places the picture on the whole sheet by the page setup's margins; the printer's
    // own margins play no part.
    printer->setFullPage(true);
    const Margins& m = setup.page.margins;
    QPageLayout layout(setup.page_size, setup.orientation,
                       QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Millimeter);
    layout.setMode(QPageLayout::FullPageMode);
    printer->setPageLayout(layout);
    return printer;
}

}  // namespace

std::optional<PrintChoice> choose_print(QWidget* owner, const QImage& picture,
                                        PrintPosition& position, const FaceSource& faces) {
    const PrinterMedia media = default_printer_media();
    QPointer<PageSetupDialog> page_setup =
        new PageSetupDialog(owner, media, picture, position, faces);
    const int set_up = page_setup->exec();
    // The owner may have gone (and taken the dialog with it) while the dialog was open.
    if (!page_setup) return std::nullopt;
    position = page_setup->position();
    const PageSetup setup = page_setup->page_setup();
    page_setup->deleteLater();
    if (set_up != QDialog::Accepted) return std::nullopt;

    PrintChoice choice;
    choice.printer = printer_for(media, setup);
    choice.setup = setup;
    QPointer<QPrintDialog> dialog = new QPrintDialog(choice.printer.get(), owner);
    dialog->setObjectName(PRINT_DIALOG_OBJECT_NAME);
    // Printer, copies and a file to print to; there is one page, and its paper was chosen.
    dialog->setOptions(QAbstractPrintDialog::PrintToFile);
    const int printed = dialog->exec();
    if (!dialog) return std::nullopt;
    dialog->deleteLater();
    if (printed != QDialog::Accepted) return std::nullopt;
    choice.copies = choice.printer->copyCount();
    return choice;
}

void close_print_dialogs(QWidget* owner) {
    if (!owner) return;
    for (QDialog* dialog : owner->findChildren<QDialog*>()) {
        if (dialog->objectName() == PAGE_SETUP_OBJECT_NAME ||
            dialog->objectName() == PRINT_DIALOG_OBJECT_NAME) {
            dialog->reject();
        }
    }
}

}  // namespace qvx::output
