// Printing through a real print server: a cupsd of the test's own (tests/support/cups_server.h)
// with a queue that writes every job into a folder and one that refuses jobs. The page setup
// offers the queue's sizes and trays, the job reaches the queue under its name with the tray
// chosen, and its document holds the picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "output/page_setup_dialog.h"
#include "output/print_dialogs.h"
#include "output/print_job.h"
#include "output/print_messages.h"
#include "output/printer_media.h"
#include "output/qt_print_device.h"
#include "print_files.h"
#include "still_files.h"
#include "support/cups_server.h"
#include "viewer/still_output_actions.h"

namespace qvx {
namespace {

using test::ScratchFolder;
using test::when_shown;

// The name goes unquoted into the cupsreject and cupsaccept command lines below, so it has to stay
// a plain word without spaces or shell characters.
constexpr const char* QUEUE = "qvxjobs";
constexpr const char* REFUSING_QUEUE = "qvxrefuse";

// The server starts before the application object, so that every thread that asks the print
// service (Qt's print support included) finds it through CUPS_SERVER.
class CupsEnvironment : public ::testing::Environment {
  public:
    // Whatever stops the server ends up as text in skip_, and the application is created all the
    // same. An empty skip_ therefore means that the server runs, and each test looks at it first.
    void SetUp() override {
        skip_ = test::CupsServer::missing();
        if (skip_.empty()) {
            folder_ = std::make_unique<ScratchFolder>();
            server_ = std::make_unique<test::CupsServer>(folder_->path() / "cups");
            std::string error;
            if (!server_->start({{QUEUE, true, true}, {REFUSING_QUEUE, false, false}}, error)) {
                // server_ stays set after a failed start, so the tests go by skip_ and not by the
                // pointer.
                skip_ = "the test's print server did not start: " + error;
            }
        }
        // Qt picks its platform plugin while the application object is constructed, so the
        // variable has to be set before that. A value already in the environment wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // Undone in the reverse order of SetUp: the application goes while the server still runs, and
    // the folder goes last because the server keeps its files in it.
    void TearDown() override {
        app_.reset();
        server_.reset();
        folder_.reset();
    }

    static const std::string& skip() { return skip_; }
    // Valid only while skip() is empty; without a started server there may be nothing behind the
    // pointer.
    static test::CupsServer& server() { return *server_; }

  private:
    static inline std::string skip_;
    static inline std::unique_ptr<test::CupsServer> server_;
    std::unique_ptr<ScratchFolder> folder_;
    // QApplication keeps references to argc and argv, so both are members that outlive app_ and
    // not locals of SetUp.
    int argc_ = 1;
    char name_[8] = "cups";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

// A macro because GTEST_SKIP returns from the function it stands in; in a helper function it would
// leave only the helper and the test would go on.
#define SKIP_WITHOUT_SERVER()                                                          \
    do {                                                                               \
        if (!CupsEnvironment::skip().empty()) GTEST_SKIP() << CupsEnvironment::skip(); \
    } while (0)

TEST(PrintThroughCups, ThePageSetupOffersTheQueuesSizesAndTrays) {
    SKIP_WITHOUT_SERVER();
    const output::PrinterMedia media = output::default_printer_media();
    EXPECT_EQ(media.printer, QUEUE);
    QStringList sizes;
    for (const QPageSize& size : media.sizes) sizes << size.key();
    // Sorted so that the order in which the printer lists its sizes does not matter.
    sizes.sort();
    EXPECT_EQ(sizes, (QStringList{"A4", "A5", "Letter"}));
    // Fatal, because the next line uses the value as an index and a negative one would read
    // outside the list.
    ASSERT_GE(media.default_size, 0);
    EXPECT_EQ(media.sizes[media.default_size].key(), "A4");
    std::vector<std::string> trays;
    for (const output::PaperTray& tray : media.trays) trays.push_back(tray.keyword);
    // Here the order counts: default tray 0 is "top", and the job test below picks entry 1 and
    // expects "bottom".
    EXPECT_EQ(trays, (std::vector<std::string>{"top", "bottom", "manual"}));
    EXPECT_EQ(media.default_tray, 0);
}

TEST(PrintThroughCups, TheJobReachesTheQueueUnderItsNameWithTheTrayAndThePicture) {
    SKIP_WITHOUT_SERVER();
    if (const std::string missing = test::missing_pdf_tools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // The queue keeps the jobs of earlier tests, so the tests compare with the count at their
    // start and not with zero.
    const std::size_t jobs_before = CupsEnvironment::server().finished_jobs().size();
    QWidget owner;
    const QImage picture = test::quartered_picture(1024, 768);
    bool tray_offered = false;
    bool queue_chosen = false;
    // Both handlers are set up ahead of the dialog they answer: this one before the dialogs are
    // opened, the inner one before the click on OK that leads on to the print dialog. The flags
    // are checked only after both have closed.
    when_shown<output::PageSetupDialog>(&owner, [&](output::PageSetupDialog* dialog) {
        auto* source = qobject_cast<QComboBox*>(dialog->control(output::PAGE_SETUP_PAPER_SOURCE));
        tray_offered = source && source->isEnabled() && source->count() == 3;
        if (source) source->setCurrentIndex(1);  // the lower tray
        when_shown<QPrintDialog>(&owner, [&](QPrintDialog* printer) {
            // Found by its object name inside Qt's own dialog. If it is not there, queue_chosen
            // stays false and the test fails without touching a null pointer.
            auto* printers = printer->findChild<QComboBox*>("printers");
            queue_chosen = printers && printers->currentText() == QUEUE;
            test::answer_print_dialog(printer, QUEUE, {}, 2);
        });
        QTest::mouseClick(dialog->control(output::PAGE_SETUP_OK), Qt::LeftButton);
    });
    output::PrintPosition position = 5;
    std::optional<output::PrintChoice> choice =
        viewer::choose_with_print_dialogs(&owner, picture, position);
    ASSERT_TRUE(choice.has_value());
    EXPECT_TRUE(tray_offered);
    EXPECT_TRUE(queue_chosen);  // the default printer comes first
    EXPECT_EQ(choice->printer->printerName(), QUEUE);
    // An output file name would make Qt print into that file and not to the queue.
    EXPECT_TRUE(choice->printer->outputFileName().isEmpty());
    EXPECT_EQ(choice->setup.tray, "bottom");
    EXPECT_EQ(choice->copies, 2);

    std::vector<output::StillMessage> reported;
    output::QtPrintDevice device(*choice->printer, choice->setup.tray);
    // The result tells success, not the number of copies: it is 1 here with two copies, and 0 in
    // the failing jobs below.
    ASSERT_EQ(
        output::run_print_job(device, picture, link::VIEW_FULL, choice->setup.page, choice->copies,
                              [&](const output::StillMessage& m) { reported.push_back(m); }),
        1)
        << device.failure() << "\n"
        << CupsEnvironment::server().error_log();
    EXPECT_TRUE(reported.empty());

    test::CupsServer& server = CupsEnvironment::server();
    // The server works on the job in its own time, so the test waits up to 60 seconds for it to
    // finish. The wait ends at any increase, and the exact count after it catches a job that was
    // sent twice.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.finished_jobs().size() > jobs_before; }, 60000))
        << server.error_log();
    const std::vector<test::CupsJob> jobs = server.finished_jobs();
    ASSERT_EQ(jobs.size(), jobs_before + 1);
    const test::CupsJob& job = jobs.back();
    EXPECT_EQ(job.title, "QVX Printing Images");
    EXPECT_NE(job.options.find("media-source=bottom"), std::string::npos) << job.options;
    // The copies are the document's pages; the queue is not asked for more.
    EXPECT_EQ(job.copies, "1");
    EXPECT_EQ(test::pdf_pages(job.document), 2);
    const output::DeviceSheet sheet = device.sheet();
    // The expected place is worked out in the units of the device's sheet, then scaled for each
    // page to the width of the rendered image.
    const output::Placement device_rect = output::device_placement(
        output::paper_layout(choice->setup.page), sheet.paper, choice->setup.page.margins,
        choice->setup.page.position, sheet.width, sheet.height);
    // Each copy is a page of its own, counted from 1, and each has to hold the whole picture in
    // the same place.
    for (int page = 1; page <= 2; ++page) {
        const QImage rendered = test::render_pdf_page(job.document, page, 100);
        ASSERT_FALSE(rendered.isNull());
        const QRect want = test::scaled_to_page(device_rect, sheet.width, rendered.width());
        test::expect_near_rect(test::printed_box(rendered), want, 2);
        test::expect_quartered_picture(rendered, want);
    }
}

TEST(PrintThroughCups, AQueueThatRefusesJobsDoesNotStartTheDocument) {
    SKIP_WITHOUT_SERVER();
    const std::size_t jobs_before = CupsEnvironment::server().finished_jobs().size();
    QPrinter printer(QPrinterInfo::printerInfo(REFUSING_QUEUE), QPrinter::HighResolution);
    // Fatal, because an unknown queue name gives a null printer info, and the job would then not
    // test the refusal.
    ASSERT_EQ(printer.printerName(), REFUSING_QUEUE);
    output::QtPrintDevice device(printer, {});
    std::vector<output::StillMessage> reported;
    const output::PageChoice page{output::PaperSize{21000, 29700}, output::Margins{5, 5, 5, 5},
                                  output::SizeChoice{}, 5};
    EXPECT_EQ(
        output::run_print_job(device, test::quartered_picture(512, 384), link::VIEW_HALF, page, 1,
                              [&](const output::StillMessage& m) { reported.push_back(m); }),
        0);
    EXPECT_EQ(reported, std::vector<output::StillMessage>{output::APT00001});
    EXPECT_NE(device.failure().find("does not accept jobs"), std::string::npos) << device.failure();
    EXPECT_EQ(CupsEnvironment::server().finished_jobs().size(), jobs_before);
}

// The real printer, with the queue turned to refusing jobs once the last page is printed: the
// job got past its start, and only its hand-over at the end meets the refusal.
class RefusedAtTheEnd : public output::PrintDevice {
  public:
    // pages has to be the number of pages the job will print, copies included. The real device is
    // only referred to and must outlive this object.
    RefusedAtTheEnd(output::PrintDevice& real, int pages) : real_(real), pages_(pages) {}
    bool start_document(std::string_view name) override { return real_.start_document(name); }
    output::DeviceSheet sheet() const override { return real_.sheet(); }
    bool start_page() override { return real_.start_page(); }
    QPainter& page_painter() override { return real_.page_painter(); }
    // The page is ended on the real device first, then counted. With pages_ at 2, the first call
    // leaves ended_ at 1 and the second runs cupsreject, once only. The real result is returned,
    // so the job does not learn of the refusal here.
    bool end_page() override {
        const bool ended = real_.end_page();
        if (++ended_ == pages_) {
            refused = std::system((std::string("/usr/sbin/cupsreject ") + QUEUE).c_str()) == 0;
        }
        return ended;
    }
    bool end_document() override { return real_.end_document(); }
    void abort_document() override { real_.abort_document(); }
    // Lets the test tell that the queue was really switched.
    bool refused = false;

  private:
    output::PrintDevice& real_;
    int pages_;
    int ended_ = 0;
};

TEST(PrintThroughCups, AJobTheQueueDoesNotTakeAtTheEndIsAFailure) {
    SKIP_WITHOUT_SERVER();
    if (::access("/usr/sbin/cupsreject", X_OK) != 0) {
        GTEST_SKIP() << "cupsreject is missing (Debian: cups-client)";
    }
    const std::size_t jobs_before = CupsEnvironment::server().finished_jobs().size();
    QPrinter printer(QPrinterInfo::printerInfo(QUEUE), QPrinter::HighResolution);
    output::QtPrintDevice device(printer, {});
    // Matches the 2 copies of the job below, which print one page each.
    RefusedAtTheEnd refusing(device, 2);
    std::vector<output::StillMessage> reported;
    const output::PageChoice page{output::PaperSize{21000, 29700}, output::Margins{5, 5, 5, 5},
                                  output::SizeChoice{}, 5};
    const int result =
        output::run_print_job(refusing, test::quartered_picture(512, 384), link::VIEW_HALF, page, 2,
                              [&](const output::StillMessage& m) { reported.push_back(m); });
    // The queue accepts jobs again before anything else is checked, since a fatal check ahead of
    // this would leave it refusing for later tests.
    ASSERT_EQ(std::system((std::string("/usr/sbin/cupsaccept ") + QUEUE).c_str()), 0);
    ASSERT_TRUE(refusing.refused);
    EXPECT_EQ(result, 0);
    // A different message from that of a queue which refuses at the start, though the result is 0
    // in both cases.
    EXPECT_EQ(reported, std::vector<output::StillMessage>{output::APT00006});
    EXPECT_NE(device.failure().find("did not take the job"), std::string::npos) << device.failure();
    EXPECT_EQ(CupsEnvironment::server().finished_jobs().size(), jobs_before);
}

}  // namespace
}  // namespace qvx
