#pragma once

// Helpers of the print tests: dialogs driven while they are open, the printed PDF read back with
// poppler's tools (pdfinfo, pdftoppm), and the test picture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "output/print_layout.h"

namespace qvx::test {

// Runs `step` on the window thread as soon as a visible child of type W of `owner` is there;
// polls until then, or until the owner goes.
template <class W>
void when_shown(QWidget* owner, std::function<void(W*)> step) {
    auto* timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, owner, step] {
        for (W* found : owner->findChildren<W*>()) {
            if (!found->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            step(found);
            return;
        }
    });
    timer->start();
}

// What poppler's tools need; empty when they are there.
inline std::string missing_pdf_tools() {
    for (const char* tool : {"/usr/bin/pdfinfo", "/usr/bin/pdftoppm"}) {
        if (::access(tool, X_OK) != 0)
            return std::string(tool) + " is missing (Debian: poppler-utils)";
    }
    return {};
}

inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The PDF's number of pages, as pdfinfo reads it; 0 when it cannot read the file.
inline int pdf_pages(const std::filesystem::path& pdf) {
    const std::string info = command_output("/usr/bin/pdfinfo " + quoted(pdf) + " 2>/dev/null");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
}

// The PDF's title, as pdfinfo reads it.
inline std::string pdf_title(const std::filesystem::path& pdf) {
    const std::string info = command_output("/usr/bin/pdfinfo " + quoted(pdf) + " 2>/dev/null");
    const std::size_t at = info.find("Title:");
    if (at == std::string::npos) return {};
    std::size_t begin = info.find_first_not_of(' ', at + 6);
    const std::size_t end = info.find('\n', begin);
    return info.substr(begin, end - begin);
}

// One page of the PDF rendered by pdftoppm at `dpi`, as RGB32.
inline QImage render_pdf_page(const std::filesystem::path& pdf, int page, int dpi) {
    const std::filesystem::path prefix = pdf.string() + "-page" + std::to_string(page);
    command_output("/usr/bin/pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " +
                   std::to_string(page) + " -l " + std::to_string(page) + " " + quoted(pdf) + " " +
                   quoted(prefix) + " 2>&1");
    QImage image(QString::fromStdString(prefix.string() + ".png"));
    std::filesystem::remove(prefix.string() + ".png");
    return image.convertToFormat(QImage::Format_RGB32);
}

// The bounding box of everything on the page that is not (nearly) white paper.
inline QRect printed_box(const QImage& page) {
    QRect box;
    for (int y = 0; y < page.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(page.constScanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const QRgb c = line[x];
            if (qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) > 240) continue;
            box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}

// A frozen picture whose four quarters differ, so that a turned or mirrored print shows:
// red top left, green top right, blue bottom left, yellow bottom right (Format_BGR888).
inline const QRgb QUARTER_COLOURS[4] = {qRgb(220, 30, 30), qRgb(30, 180, 40), qRgb(30, 40, 200),
                                        qRgb(230, 210, 20)};
inline QImage quartered_picture(int width, int height) {
    QImage picture(width, height, QImage::Format_BGR888);
    QPainter painter(&picture);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(QUARTER_COLOURS[0]));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(QUARTER_COLOURS[1]));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(QUARTER_COLOURS[2]));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2,
                     QColor(QUARTER_COLOURS[3]));
    return picture;
}

inline bool near_rgb(QRgb got, QRgb want, int tolerance) {
    return std::abs(qRed(got) - qRed(want)) <= tolerance &&
           std::abs(qGreen(got) - qGreen(want)) <= tolerance &&
           std::abs(qBlue(got) - qBlue(want)) <= tolerance;
}

// The rendered page shows the quartered picture inside `where`: each quarter's middle has its
// colour.
inline void expect_quartered_picture(const QImage& page, const QRect& where) {
    const int qx[2] = {where.left() + where.width() / 4, where.left() + 3 * where.width() / 4};
    const int qy[2] = {where.top() + where.height() / 4, where.top() + 3 * where.height() / 4};
    for (int i = 0; i < 4; ++i) {
        const QRgb got = page.pixel(qx[i % 2], qy[i / 2]);
        EXPECT_TRUE(near_rgb(got, QUARTER_COLOURS[i], 12))
            << "quarter " << i << " at " << qx[i % 2] << "," << qy[i / 2] << " is " << std::hex
            << got;
    }
}

// The rectangle of `device` pixels (of a sheet `device_width` wide) on a page rendered
// `page_width` pixels wide.
inline QRect scaled_to_page(const output::Placement& device, int device_width, int page_width) {
    const double s = static_cast<double>(page_width) / device_width;
    return QRect(QPoint(static_cast<int>(std::lround(device.x * s)),
                        static_cast<int>(std::lround(device.y * s))),
                 QPoint(static_cast<int>(std::lround((device.x + device.width) * s)) - 1,
                        static_cast<int>(std::lround((device.y + device.height) * s)) - 1));
}

// Within `tolerance` pixels on every edge.
inline void expect_near_rect(const QRect& got, const QRect& want, int tolerance) {
    EXPECT_LE(std::abs(got.left() - want.left()), tolerance) << "left";
    EXPECT_LE(std::abs(got.top() - want.top()), tolerance) << "top";
    EXPECT_LE(std::abs(got.right() - want.right()), tolerance) << "right";
    EXPECT_LE(std::abs(got.bottom() - want.bottom()), tolerance) << "bottom";
}

// Answers Qt's printer dialog as a person does: the printer (by its name; empty: print to a
// PDF file named `file`), the number of copies, then the Print key.
inline void answer_print_dialog(QPrintDialog* dialog, const QString& printer, const QString& file,
                                int copies) {
    auto* printers = dialog->findChild<QComboBox*>("printers");
    ASSERT_NE(printers, nullptr);
    if (printer.isEmpty()) {
        // "Print to File (PDF)" is the last entry.
        printers->setCurrentIndex(printers->count() - 1);
        auto* name = dialog->findChild<QLineEdit*>("filename");
        ASSERT_NE(name, nullptr);
        name->setText(file);
    } else {
        const int index = printers->findText(printer);
        ASSERT_GE(index, 0) << printer.toStdString();
        printers->setCurrentIndex(index);
    }
    auto* count = dialog->findChild<QSpinBox*>("copies");
    ASSERT_NE(count, nullptr);
    count->setValue(copies);
    dialog->accept();
}

}  // namespace qvx::test
