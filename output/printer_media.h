#pragma once

// What a printer offers the page setup: its paper sizes and its paper sources (trays), as the
// print service reports them. Where there is no printer, or it reports no sizes, the page setup
// offers the common sizes; where it reports no trays, the source is left to the printer.
//
// Window thread or any other: the calls ask the print service and block until it has answered;
// a service that does not run answers at once with nothing.

#include <QList>
#include <QPageSize>
#include <QString>
#include <string>
#include <vector>

#include "output/print_queue.h"

class QPrinterInfo;

namespace qvx::output {

struct PrinterMedia {
    QString printer;  // the queue's name; empty: no printer
    QList<QPageSize> sizes;
    int default_size = 0;  // index into sizes
    // Empty: the printer reports none; the page setup shows one entry that leaves the choice
    // to the printer.
    std::vector<PaperTray> trays;
    int default_tray = 0;  // index into trays
};

// The default printer's media, or the common sizes when there is no printer.
PrinterMedia default_printer_media();
PrinterMedia printer_media(const QPrinterInfo& printer);

}  // namespace qvx::output
