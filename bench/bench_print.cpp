// The print of a full-size frozen picture on A4, from OK in the printer dialog to the finished
// PDF file, beside Qt's own printing of the same picture in the same run (a QPrinter writing a
// PDF, QPainter::drawImage into the margin box). The ratio says what the print costs over the
// bare Qt print: the hop from the window thread back to the frozen-picture thread, the library
// bitmap built from the picture, the job's steps and the check that the file is whole.
//
//   build/bench/bench_print [--benchmark_repetitions=N]
//
// "OK in the printer dialog" is a printer choice handed back at once, set up as the dialogs
// leave it (A4, portrait, the whole sheet, a PDF file); the print runs on a thread of its own
// as the frozen-picture thread does, while the window thread handles events. The files go to
// a fresh folder under the system's temporary folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "bench/fastest_times.h"
#include "desktop/message_center.h"
#include "output/print_dialogs.h"
#include "output/print_layout.h"
#include "sim/scene.h"
#include "viewer/still_output_actions.h"

namespace {

constexpr int WIDTH = 1024;
constexpr int HEIGHT = 768;
constexpr int REPETITIONS = 5;

// The page of the simulated camera at full size, as the frozen-picture thread hands it over.
QImage page_picture() {
    const qvx::sim::RgbImage& page = qvx::sim::Scene::instance().level(1);
    QImage picture(WIDTH, HEIGHT, QImage::Format_BGR888);
    for (int y = 0; y < HEIGHT; ++y) {
        const std::uint8_t* s = page.row(y);
        std::uint8_t* d = picture.scanLine(y);
        for (int x = 0; x < WIDTH; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return picture;
}

std::filesystem::path bench_file(const char* what) {
    return std::filesystem::temp_directory_path() /
           ("qvx-bench-" + std::string(what) + "-" + std::to_string(::getpid()) + ".pdf");
}

// A4 portrait, the whole sheet, a PDF file: as the page setup and the printer dialog leave it.
std::unique_ptr<QPrinter> pdf_printer(const std::filesystem::path& file) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(file.string()));
    printer->setFullPage(true);
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(5, 5, 5, 5),
                       QPageLayout::Millimeter);
    layout.setMode(QPageLayout::FullPageMode);
    printer->setPageLayout(layout);
    return printer;
}

class CountingPresenter : public qvx::desktop::MessagePresenter {
  public:
    explicit CountingPresenter(int& count) : count_(count) {}
    void present(const qvx::desktop::Message&, QWidget*) override { ++count_; }

  private:
    int& count_;
};

void qt_print_pdf(benchmark::State& state) {
    const QImage picture = page_picture();
    const std::filesystem::path file = bench_file("qt-print");
    for (auto _ : state) {
        const std::unique_ptr<QPrinter> printer = pdf_printer(file);
        printer->setDocName("QVX Printing Images");
        QPainter painter;
        if (!painter.begin(printer.get())) {
            state.SkipWithError("Qt could not open the PDF");
            break;
        }
        // The margin box's width, 4:3, centred: what the print of the same page setup draws.
        const double dots_per_mm = printer->width() / 210.0;
        const QRect target(static_cast<int>(5 * dots_per_mm), static_cast<int>(73.5 * dots_per_mm),
                           static_cast<int>(200 * dots_per_mm),
                           static_cast<int>(150 * dots_per_mm));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, picture);
        painter.end();
    }
    std::error_code error;
    state.counters["file_kib"] =
        static_cast<double>(std::filesystem::file_size(file, error)) / 1024;
    std::filesystem::remove(file, error);
}

void qvx_print_pdf(benchmark::State& state) {
    const QImage picture = page_picture();
    const std::filesystem::path file = bench_file("qvx-print");
    int shown = 0;
    qvx::desktop::MessageCenter messages(std::make_unique<CountingPresenter>(shown));
    QWidget owner;
    auto still = qvx::viewer::make_still_output(
        {messages,
         [&owner] { return &owner; },
         {},
         {},
         {},
         [&file](QWidget*, const QImage&,
                 qvx::output::PrintPosition& position) -> std::optional<qvx::output::PrintChoice> {
             qvx::output::PrintChoice choice;
             choice.printer = pdf_printer(file);
             choice.setup.page = qvx::output::PageChoice{qvx::output::PaperSize{21000, 29700},
                                                         qvx::output::Margins{5, 5, 5, 5},
                                                         qvx::output::SizeChoice{}, position};
             choice.setup.page_size = QPageSize(QPageSize::A4);
             choice.copies = 1;
             return choice;
         }});
    for (auto _ : state) {
        int result = 0;
        QEventLoop waiting;
        std::thread frozen([&] {
            result = still->print_picture(picture, qvx::link::VIEW_FULL);
            QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // The window thread answers the hop and handles events until the job is done.
        waiting.exec();
        frozen.join();
        if (result != 1) {
            state.SkipWithError("the print failed");
            break;
        }
    }
    std::error_code error;
    state.counters["file_kib"] =
        static_cast<double>(std::filesystem::file_size(file, error)) / 1024;
    std::filesystem::remove(file, error);
    if (shown != 0) state.SkipWithError("the print failed (a message box was shown)");
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, run] : {std::pair{"qt_print_pdf_1024x768_a4", &qt_print_pdf},
                                    std::pair{"qvx_print_pdf_1024x768_a4", &qvx_print_pdf}}) {
        benchmark::RegisterBenchmark(name, run)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->UseRealTime()
            ->Repetitions(REPETITIONS)
            ->ComputeStatistics("min", qvx::bench::fastest_of);
    }
    // No print server is asked: the printer is a PDF file.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qvx::bench::FastestTimesReporter reporter;
    if (!qvx::bench::run_benchmarks(argc, argv, reporter)) return 1;

    const auto qt = reporter.times.find("qt_print_pdf_1024x768_a4");
    const auto qvx = reporter.times.find("qvx_print_pdf_1024x768_a4");
    if (qt != reporter.times.end() && qvx != reporter.times.end() && qt->second > 0) {
        std::printf("\nPrint of 1024 x 768 on A4 to PDF (fastest run)\n");
        std::printf("  Qt: QPrinter + QPainter::drawImage  %8.3f ms\n", qt->second);
        std::printf("  qvx: from OK to the finished PDF     %8.3f ms\n", qvx->second);
        std::printf("  qvx / Qt                             %8.2fx\n", qvx->second / qt->second);
    }
    benchmark::Shutdown();
    return 0;
}
