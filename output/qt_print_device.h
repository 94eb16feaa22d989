#pragma once

// The print job's printer on Qt's print support: a QPrinter set up by the page setup and the
// printer dialog, printing to a print queue (CUPS) or to a PDF file.
//
// How the job's steps land on Qt:
// - start the document: the queue must be known to the print service and take jobs, or the
//   file's folder must be writable; nothing is opened yet, so a failure leaves nothing behind;
// - start a page: the first page opens the document (QPainter::begin on the printer), every
//   further page is QPrinter::newPage;
// - print the picture: the painter of the open page;
// - end a page: the painter is still painting and the printer reports no error (Qt ends a page
//   only when it starts the next one or ends the document);
// - end the document: QPainter::end, which writes the file or hands the job to the queue; the
//   file must then be complete, and the print service must have taken the job (Qt does not
//   say);
// - drop a document: nothing was opened, so nothing is printed.
//
// The copies are the job's pages: the printer itself is told to make one copy, so that a queue
// does not multiply them again.
//
// One thread at a time; the job's thread may be another than the one that set the printer up.

#include <QPainter>
#include <string>

#include "output/print_job.h"

class QPrinter;

namespace qvx::output {

class QtPrintDevice : public PrintDevice {
  public:
    // `tray`: the paper source's keyword for the print service; empty: the printer's choice.
    QtPrintDevice(QPrinter& printer, std::string tray);
    ~QtPrintDevice() override;

    bool start_document(std::string_view name) override;
    DeviceSheet sheet() const override;
    bool start_page() override;
    QPainter& page_painter() override { return painter_; }
    bool end_page() override;
    bool end_document() override;
    void abort_document() override;

    // Why the last step failed, for the log of a test or a benchmark; empty after a success.
    const std::string& failure() const { return failure_; }

  private:
    bool to_file() const;
    bool printing_to_queue() const;

    QPrinter& printer_;
    std::string tray_;
    QPainter painter_;
    bool opened_ = false;
    std::string failure_;
};

}  // namespace qvx::output
