/*
 * Drives a QPrinter through the steps of a print job. start_document only checks that the output
 * can be reached and prepares the printer; the painter begins at the first start_page, which sets
 * opened_. After that end_document or abort_document ends the painter and clears opened_, and the
 * destructor aborts if neither has run. A failing step leaves its reason in failure_.
 */
#include "output/qt_print_device.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrintEngine>
#include <QPrinter>
#include <QStringList>
#include <cmath>

#include "output/print_queue.h"

namespace qvx::output {
namespace {

// The job options that Qt's CUPS support passes on to the print service, as name and value
// pairs; the key is the one Qt's own printer dialog uses for them.
constexpr auto PRINT_ENGINE_CUPS_OPTIONS = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// A PDF file ends with its end-of-file mark; one that does not was cut short.
bool pdf_is_complete(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
    const qint64 tail = 1024;
    // Only the last 1024 bytes are searched, since the mark stands at the end; a shorter file is
    // read from its start.
    if (file.size() > tail && !file.seek(file.size() - tail)) return false;
    return file.readAll().contains("%%EOF");
}

bool folder_writable(const QString& path) {
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    // Creating a file needs both write and search permission on its folder.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) return false;
    // A file that already exists must be writable itself; a new one needs only the folder.
    return !file.exists() || ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace

QtPrintDevice::QtPrintDevice(QPrinter& printer, std::string tray)
    : printer_(printer), tray_(std::move(tray)) {}

QtPrintDevice::~QtPrintDevice() {
    // A document still open here is ended, and the file it was printed to is removed.
    if (opened_) abort_document();
}

bool QtPrintDevice::to_file() const {
    return !printer_.outputFileName().isEmpty();
}

bool QtPrintDevice::printing_to_queue() const {
    return !to_file() && printer_.outputFormat() == QPrinter::NativeFormat;
}

bool QtPrintDevice::start_document(std::string_view name) {
    failure_.clear();
    printer_.setDocName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // run_print_job paints one page per copy, so a count of 3 left in the printer would turn 3
    // pages into 9 sheets. The user's count has to be read before this call overwrites it.
    printer_.setCopyCount(1);
    printer_.setFullPage(true);
    if (to_file()) {
        if (!folder_writable(printer_.outputFileName())) {
            failure_ = "cannot write " + printer_.outputFileName().toStdString();
            return false;
        }
        return true;
    }
    if (!printing_to_queue() || printer_.printerName().isEmpty()) {
        failure_ = "no printer and no file to print to";
        return false;
    }
    const QueueState queue = queue_state(printer_.printerName().toStdString());
    if (!queue.found) {
        failure_ = "the print service does not know " + printer_.printerName().toStdString() +
                   (queue.error.empty() ? "" : ": " + queue.error);
        return false;
    }
    if (!queue.accepting) {
        failure_ = printer_.printerName().toStdString() + " does not accept jobs";
        return false;
    }
    if (!tray_.empty() && printer_.printEngine()) {
        QStringList options =
            printer_.printEngine()->property(PRINT_ENGINE_CUPS_OPTIONS).toStringList();
        const int at = static_cast<int>(options.indexOf(QStringLiteral("media-source")));
        // The list alternates names and values, so a name sits at an even index and its value
        // right after it. In "sides", "one-sided", "media-source", "tray-1" the name is at 2 and
        // entry 3 is replaced; a match at an odd index is some option's value, and the pair is
        // appended instead.
        if (at >= 0 && at % 2 == 0 && at + 1 < options.size()) {
            options[at + 1] = QString::fromStdString(tray_);
        } else {
            options << QStringLiteral("media-source") << QString::fromStdString(tray_);
        }
        // The list read above is a copy, so the change takes effect only once it is written back.
        printer_.printEngine()->setProperty(PRINT_ENGINE_CUPS_OPTIONS, options);
    }
    return true;
}

DeviceSheet QtPrintDevice::sheet() const {
    const QRectF paper = printer_.pageLayout().fullRect(QPageLayout::Millimeter);
    // Rounding keeps 215.9 mm at 21590 even when the floating-point product falls just short of
    // it; truncation would lose a hundredth.
    return DeviceSheet{printer_.width(), printer_.height(),
                       PaperSize{static_cast<int>(std::lround(paper.width() * 100)),
                                 static_cast<int>(std::lround(paper.height() * 100))}};
}

bool QtPrintDevice::start_page() {
    // Beginning the painter already opens the first page, so newPage is called only from the
    // second page on; calling it for the first would put out a blank sheet.
    if (opened_) {
        if (printer_.newPage()) return true;
        failure_ = "the printer could not start a new page";
        return false;
    }
    if (!painter_.begin(&printer_)) {
        failure_ = "the printer could not open the document";
        return false;
    }
    opened_ = true;
    return true;
}

bool QtPrintDevice::end_page() {
    // Nothing is closed here: this checks that the printer is still working, and the page itself
    // ends with the next newPage or with the painter.
    const QPrinter::PrinterState state = printer_.printerState();
    if (painter_.isActive() && state != QPrinter::Error && state != QPrinter::Aborted) return true;
    failure_ = "the printer stopped during the page";
    return false;
}

bool QtPrintDevice::end_document() {
    if (!opened_) return true;
    // Cleared before ending, so that after a failure the destructor neither ends the painter again
    // nor removes the output file.
    opened_ = false;
    const bool ended = painter_.end();
    if (!ended) {
        failure_ = "the printer could not end the document";
        return false;
    }
    if (to_file()) {
        if (pdf_is_complete(printer_.outputFileName())) return true;
        failure_ = "the file " + printer_.outputFileName().toStdString() + " was not written whole";
        return false;
    }
    std::string error;
    // Reads the status of this thread's latest request, so no other CUPS call may come between
    // ending the painter and this check.
    if (last_request_succeeded(&error)) return true;
    failure_ = "the print service did not take the job: " + error;
    return false;
}

void QtPrintDevice::abort_document() {
    if (!opened_) return;
    // Qt cannot take back an open document: ending it is all there is. The job opens it only at
    // its first page, after everything that can fail before a picture is on it.
    opened_ = false;
    painter_.end();
    if (to_file()) QFile::remove(printer_.outputFileName());
}

}  // namespace qvx::output
