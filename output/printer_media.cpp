/*
 * Collects a printer's paper sizes and trays, with a fixed list of common sizes where there is no
 * printer or it reports none. default_printer_media hands an existing printer on to printer_media,
 * and both choose the default size through index_of, so it refers to the list returned with it.
 */
#include "output/printer_media.h"

#include <QLocale>
#include <QPrinterInfo>

namespace qvx::output {
namespace {

QList<QPageSize> common_sizes() {
    QList<QPageSize> sizes;
    for (const QPageSize::PageSizeId id :
         {QPageSize::A4, QPageSize::A3, QPageSize::A5, QPageSize::B5, QPageSize::Letter,
          QPageSize::Legal, QPageSize::Executive}) {
        sizes.append(QPageSize(id));
    }
    return sizes;
}

int index_of(const QList<QPageSize>& sizes, const QPageSize& wanted) {
    for (int i = 0; i < sizes.size(); ++i) {
        // Compares the dimensions, not the names, so a size the driver names differently is still
        // found.
        if (sizes[i].isEquivalentTo(wanted)) return i;
    }
    // An unknown size selects the first entry; the callers pass lists that are not empty, so 0 is
    // a valid index.
    return 0;
}

}  // namespace

PrinterMedia default_printer_media() {
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    if (!printer.isNull()) return printer_media(printer);
    PrinterMedia media;
    media.sizes = common_sizes();
    // Only the US system selects Letter; the UK imperial system gets A4.
    const bool letter_land = QLocale::system().measurementSystem() == QLocale::ImperialUSSystem;
    media.default_size =
        index_of(media.sizes, QPageSize(letter_land ? QPageSize::Letter : QPageSize::A4));
    return media;
}

PrinterMedia printer_media(const QPrinterInfo& printer) {
    PrinterMedia media;
    media.printer = printer.printerName();
    media.sizes = printer.supportedPageSizes();
    if (media.sizes.isEmpty()) {
        media.sizes = common_sizes();
        media.default_size = index_of(media.sizes, QPageSize(QPageSize::A4));
    } else {
        media.default_size = index_of(media.sizes, printer.defaultPageSize());
    }
    media.trays = queue_trays(media.printer.toStdString(), media.default_tray);
    return media;
}

}  // namespace qvx::output
