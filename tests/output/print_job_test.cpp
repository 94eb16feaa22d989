// The print job's steps and failures on a scripted printer: each row names the step that fails
// and what must follow (the message, what was printed, whether the document was handed over or
// dropped).

#include "output/print_job.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>
#include <string>
#include <vector>

#include "output/print_messages.h"
#include "support/case_name.h"

namespace qvx::output {
namespace {

enum class Step { NONE, START_DOCUMENT, START_PAGE, PRINT, END_PAGE, END_DOCUMENT };

// A printer whose pages are images of 248 x 351 pixels (A4 at 30 dots per inch), failing at one
// step of one page (0-based), and logging every call.
class ScriptedPrinter : public PrintDevice {
  public:
    ScriptedPrinter(Step failing, int failing_page) : failing_(failing), page_(failing_page) {}

    bool start_document(std::string_view name) override {
        log.push_back("start_document " + std::string(name));
        return failing_ != Step::START_DOCUMENT;
    }
    DeviceSheet sheet() const override { return {248, 351, PaperSize{21000, 29700}}; }
    bool start_page() override {
        log.push_back("start_page");
        if (fails_here(Step::START_PAGE)) return false;
        pages.emplace_back(248, 351, QImage::Format_RGB32);
        pages.back().fill(Qt::white);
        painter_.begin(&pages.back());
        // A printer that lost its page paints nothing.
        if (fails_here(Step::PRINT)) painter_.end();
        return true;
    }
    QPainter& page_painter() override { return painter_; }
    bool end_page() override {
        log.push_back("end_page");
        if (painter_.isActive()) painter_.end();
        const bool ok = !fails_here(Step::END_PAGE);
        ++done_;
        return ok;
    }
    bool end_document() override {
        log.push_back("end_document");
        return failing_ != Step::END_DOCUMENT;
    }
    void abort_document() override {
        if (painter_.isActive()) painter_.end();
        log.push_back("abort_document");
    }

    std::vector<std::string> log;
    std::vector<QImage> pages;

  private:
    bool fails_here(Step step) const { return failing_ == step && done_ == page_; }

    Step failing_;
    int page_;
    int done_ = 0;
    QPainter painter_;
};

// A quarter picture of one colour.
QImage quarter_picture() {
    QImage picture(256, 192, QImage::Format_BGR888);
    picture.fill(QColor(200, 40, 30));
    return picture;
}

struct JobRow {
    std::string name;
    Step failing = Step::NONE;
    int failing_page = 0;
    int copies = 3;
    link::ViewMode view_mode = link::VIEW_QUARTER;
    int result = 1;
    std::optional<StillMessage> message;
    std::vector<std::string> log;
    int pages_with_picture = 3;
};
void PrintTo(const JobRow& row, std::ostream* out) {
    *out << row.name;
}

const std::string START = "start_document QVX Printing Images";

class PrintJob : public ::testing::TestWithParam<JobRow> {};

TEST_P(PrintJob, RunsItsStepsAndReportsTheFailingOne) {
    const JobRow& row = GetParam();
    ScriptedPrinter printer(row.failing, row.failing_page);
    std::vector<StillMessage> reported;
    // Centre, fit, aspect on A4 with 5 mm margins: 200 x 150 mm in a 248 x 351 sheet:
    // W = 20000 * 248 / 21000 = 236, H = 15000 * 351 / 29700 = 177; margin box 5..242 across,
    // 5..345 down: x = 5 + (237 - 236)/2 = 5, y = 5 + (340 - 177)/2 = 86.
    const PageChoice page{PaperSize{21000, 29700}, Margins{5, 5, 5, 5}, SizeChoice{}, 5};

    const int result =
        run_print_job(printer, quarter_picture(), row.view_mode, page, row.copies,
                      [&](const StillMessage& message) { reported.push_back(message); });

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(printer.log, row.log);
    if (row.message) {
        EXPECT_EQ(reported, std::vector<StillMessage>{*row.message});
    } else {
        EXPECT_TRUE(reported.empty());
    }
    int with_picture = 0;
    for (const QImage& sheet : printer.pages) {
        // Inside the picture it is the picture's colour, just outside it is paper.
        const bool drawn =
            sheet.pixel(5, 86) == qRgb(200, 40, 30) && sheet.pixel(240, 262) == qRgb(200, 40, 30);
        const bool paper_around = sheet.pixel(4, 86) == qRgb(255, 255, 255) &&
                                  sheet.pixel(5, 85) == qRgb(255, 255, 255) &&
                                  sheet.pixel(241, 263) == qRgb(255, 255, 255);
        if (drawn && paper_around) ++with_picture;
    }
    EXPECT_EQ(with_picture, row.pages_with_picture);
}

INSTANTIATE_TEST_SUITE_P(
    PrintJob, PrintJob,
    ::testing::Values(
        JobRow{"three_copies_three_pages",
               Step::NONE,
               0,
               3,
               link::VIEW_QUARTER,
               1,
               std::nullopt,
               {START, "start_page", "end_page", "start_page", "end_page", "start_page", "end_page",
                "end_document"}},
        JobRow{"document_refused",
               Step::START_DOCUMENT,
               0,
               3,
               link::VIEW_QUARTER,
               0,
               APT00001,
               {START},
               0},
        // A view mode without a picture size: no bitmap, and the empty document is dropped.
        JobRow{
            "bitmap_not_created", Step::NONE, 0, 3, 3, 0, APT00002, {START, "abort_document"}, 0},
        // The picture is a quarter one, the view mode says half: it cannot fill the bitmap.
        JobRow{"bitmap_not_filled",
               Step::NONE,
               0,
               3,
               link::VIEW_HALF,
               0,
               APT00003,
               {START, "abort_document"},
               0},
        JobRow{"first_page_refused",
               Step::START_PAGE,
               0,
               3,
               link::VIEW_QUARTER,
               0,
               APT00004,
               {START, "start_page", "abort_document"},
               0},
        // The page printed before the failure stays printed: the document is handed over.
        JobRow{"second_page_refused",
               Step::START_PAGE,
               1,
               3,
               link::VIEW_QUARTER,
               0,
               APT00004,
               {START, "start_page", "end_page", "start_page", "end_document"},
               1},
        JobRow{"picture_not_printed",
               Step::PRINT,
               0,
               3,
               link::VIEW_QUARTER,
               0,
               APT00005,
               {START, "start_page", "abort_document"},
               0},
        JobRow{"third_page_not_ended",
               Step::END_PAGE,
               2,
               3,
               link::VIEW_QUARTER,
               0,
               APT00006,
               {START, "start_page", "end_page", "start_page", "end_page", "start_page", "end_page",
                "end_document"},
               3},
        // The document that could not be handed over is a failure, not a print.
        JobRow{"document_not_handed_over",
               Step::END_DOCUMENT,
               0,
               2,
               link::VIEW_QUARTER,
               0,
               APT00006,
               {START, "start_page", "end_page", "start_page", "end_page", "end_document"},
               2},
        JobRow{"no_copies_print_nothing",
               Step::NONE,
               0,
               0,
               link::VIEW_QUARTER,
               1,
               std::nullopt,
               {START, "abort_document"},
               0}),
    test::CaseName{});

}  // namespace
}  // namespace qvx::output
