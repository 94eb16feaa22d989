// The bitmap object: create, fill, free, orientation, paint, print.

#include "pipeline/bitmap.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRect>

#include "pipeline/library_effect.h"
#include "tests/pipeline/bitmap_test_support.h"

namespace qvx::pipeline {
namespace {

using test::make_bitmap;
using test::unique_pixel;

// A picture from create reports top-left orientation, while one filled from a bottom-up block
// reports bottom-left, as OrientationCodes checks. Each pixel is read, not just a sample, so a
// buffer that is only partly cleared would show.
TEST(Bitmap, CreateGivesABlackPicture) {
    Bitmap b;
    ASSERT_EQ(b.create(5, 3, 24), BITMAP_SUCCESS);
    EXPECT_EQ(b.width(), 5);
    EXPECT_EQ(b.height(), 3);
    EXPECT_EQ(b.orientation(), BITMAP_TOP_LEFT);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(b.pixel(x, y), BgrPixel{}) << x << ", " << y;
    }
}

TEST(Bitmap, CreateFailureIsZero) {
    struct Case {
        int width, height, bits;
    };
    // The cases cover a zero and a negative side, bit depths other than 24, and a side one past
    // the limit. In the last case neither side exceeds BITMAP_MAX_SIDE, so it is the two together
    // that have to be refused.
    for (const Case c :
         {Case{0, 10, 24}, Case{10, 0, 24}, Case{-1, 10, 24}, Case{10, -1, 24}, Case{10, 10, 8},
          Case{10, 10, 32}, Case{10, 10, 0}, Case{BITMAP_MAX_SIDE + 1, 1, 24},
          Case{1, BITMAP_MAX_SIDE + 1, 24}, Case{BITMAP_MAX_SIDE, BITMAP_MAX_SIDE, 24}}) {
        Bitmap b;
        EXPECT_EQ(b.create(c.width, c.height, c.bits), BITMAP_CREATE_FAILED)
            << c.width << " x " << c.height << " x " << c.bits;
        // A refused create has to leave the object empty, not with a size that has no pixels
        // behind it.
        EXPECT_TRUE(b.empty());
    }
    // The literal values are pinned because a failed create is told from a successful one by zero
    // and one.
    EXPECT_EQ(BITMAP_CREATE_FAILED, 0);
    EXPECT_EQ(BITMAP_SUCCESS, 1);
}

TEST(Bitmap, FillIsExactlyOneAndReplacesThePicture) {
    Bitmap b;
    // The first picture is much larger than the block that follows, so a width, height or row
    // length left over from it would spoil the checks below.
    ASSERT_EQ(b.create(1024, 768, 24), BITMAP_SUCCESS);
    // The literal 1 is deliberate: the test pins the number itself, not just equality with
    // BITMAP_SUCCESS.
    EXPECT_EQ(b.fill_from_dib(test::make_dib(8, 6, unique_pixel)), 1);
    EXPECT_EQ(b.width(), 8);
    EXPECT_EQ(b.height(), 6);
    // The bottom right pixel has the components 8, 6 and 214, so it is reached correctly only if
    // the new size and row order are both in use.
    EXPECT_EQ(b.pixel(7, 5), unique_pixel(7, 5));
}

// A renderer fills and frees once per frame: the memory stays put, no allocation per frame.
TEST(Bitmap, FreeKeepsTheMemoryForTheNextFill) {
    Bitmap b;
    const auto dib = test::make_dib(64, 48, unique_pixel);
    ASSERT_EQ(b.fill_from_dib(dib), BITMAP_SUCCESS);
    const std::uint8_t* memory = b.row(47);  // first row in memory of a bottom-up picture
    for (int frame = 0; frame < 5; ++frame) {
        b.free();
        // After free the bitmap reports itself empty with width 0, although its memory is kept for
        // the fill that follows.
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(b.width(), 0);
        ASSERT_EQ(b.fill_from_dib(dib), BITMAP_SUCCESS);
        EXPECT_EQ(b.row(47), memory);
        // Sharpening after the address check means that the check in the next pass also covers the
        // effect: if it left the picture in another buffer, row 47 would have moved.
        EXPECT_EQ(b.sharpen(8), BITMAP_SUCCESS);
    }
}

// Move construction and move assignment are both tested, and each source is then used again, the
// first through fill_from_dib and the second through create.
TEST(Bitmap, MovesLeaveAnEmptyUsableBitmap) {
    Bitmap a = make_bitmap(8, 6, unique_pixel);
    Bitmap b(std::move(a));
    EXPECT_EQ(b.pixel(7, 5), unique_pixel(7, 5));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    // The picture is read again through c only after a has been refilled, so memory still shared
    // between the two objects could show up there.
    ASSERT_EQ(a.fill_from_dib(test::make_dib(4, 4, unique_pixel)), BITMAP_SUCCESS);
    EXPECT_EQ(a.pixel(3, 3), unique_pixel(3, 3));
    Bitmap c;
    c = std::move(b);
    EXPECT_EQ(c.pixel(7, 5), unique_pixel(7, 5));
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.create(3, 3, 24), BITMAP_SUCCESS);
}

TEST(Bitmap, OperationsOnAnEmptyBitmapFail) {
    Bitmap b;
    // The image and the painter are valid targets, so the errors below can come only from the
    // bitmap being empty.
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    EXPECT_EQ(b.rotate(9000), BITMAP_ERROR_EMPTY);
    EXPECT_EQ(b.detect_edges(70, 25, 0), BITMAP_ERROR_EMPTY);
    EXPECT_EQ(b.emboss(1, 500), BITMAP_ERROR_EMPTY);
    EXPECT_EQ(b.sharpen(8), BITMAP_ERROR_EMPTY);
    EXPECT_EQ(b.paint(image, QRect(0, 0, 5, 5)), BITMAP_ERROR_EMPTY);
    EXPECT_EQ(b.paint(painter, QRect(0, 0, 5, 5)), BITMAP_ERROR_EMPTY);
    // print reports failure with a null pointer, not an error code, because on success it returns
    // the painter.
    EXPECT_EQ(b.print(painter, 0, 0, 5, 5), nullptr);
    EXPECT_EQ(b.save("/tmp/never-written.bmp", FILE_FORMAT_BMP, 24, 0), BITMAP_ERROR_EMPTY);
    EXPECT_TRUE(b.to_image().isNull());
    // Reading a pixel of an empty bitmap is allowed and gives a default pixel.
    EXPECT_EQ(b.pixel(0, 0), BgrPixel{});
}

TEST(Bitmap, OrientationCodes) {
    EXPECT_EQ(make_bitmap(4, 3, unique_pixel).orientation(), BITMAP_BOTTOM_LEFT);
    EXPECT_EQ(make_bitmap(4, 3, unique_pixel, true).orientation(), BITMAP_TOP_LEFT);
    // Codes 1 to 4 keep width and height, 5 to 8 exchange them.
    for (int code = 1; code <= 8; ++code) {
        EXPECT_EQ(orientation_swaps_sides(code), code >= 5) << code;
    }
    // Rows as shown do not depend on the order in memory.
    const Bitmap up = make_bitmap(4, 3, unique_pixel);
    // Both pictures come from the same function of shown coordinates; they differ only in the
    // order of their rows in the block.
    const Bitmap down = make_bitmap(4, 3, unique_pixel, true);
    EXPECT_EQ(test::pixels_of(up), test::pixels_of(down));
    EXPECT_EQ(up.to_image(), down.to_image());
    // The components of this pixel are 2, 3 and 133, all different, so exchanged colour channels
    // would be noticed.
    EXPECT_EQ(up.to_image().pixel(1, 2),
              qRgb(unique_pixel(1, 2).red, unique_pixel(1, 2).green, unique_pixel(1, 2).blue));
}

// The background colour marks pixels that paint must leave alone. It cannot be confused with the
// pictures from unique_pixel here, whose third component is at least 100.
QImage filled(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    image.fill(QColor(1, 2, 3));
    return image;
}

// qRgb sets alpha to 255, which is also what QImage::pixel reports for an RGB32 image, so the two
// values compare directly.
QRgb shown(const Bitmap& b, int x, int y) {
    const BgrPixel p = b.pixel(x, y);
    return qRgb(p.red, p.green, p.blue);
}

TEST(Bitmap, PaintsOneToOneIntoEveryFormat) {
    for (bool top_down : {false, true}) {
        const Bitmap b = make_bitmap(8, 6, unique_pixel, top_down);
        for (QImage::Format format :
             {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied,
              QImage::Format_RGB888, QImage::Format_BGR888, QImage::Format_RGBX8888}) {
            QImage image = filled(20, 12, format);
            // The rectangle covers columns 5 to 12 and rows 3 to 8, which leaves a border on all
            // four sides to reveal writes outside it.
            ASSERT_EQ(b.paint(image, QRect(5, 3, 8, 6)), BITMAP_SUCCESS);
            // Converting to one format lets the same comparison serve all the byte orders in the
            // list.
            const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < 12; ++y) {
                for (int x = 0; x < 20; ++x) {
                    const bool inside = x >= 5 && x < 13 && y >= 3 && y < 9;
                    const QRgb expected = inside ? shown(b, x - 5, y - 3) : qRgb(1, 2, 3);
                    ASSERT_EQ(rgb.pixel(x, y), expected)
                        << "format " << int(format) << " at " << x << ", " << y;
                }
            }
        }
    }
}

TEST(Bitmap, PaintStretchesToTheNearestPixel) {
    const Bitmap b = make_bitmap(8, 6, unique_pixel);
    // Twice the size: each pixel becomes 2 x 2.
    QImage big = filled(16, 12, QImage::Format_RGB32);
    ASSERT_EQ(b.paint(big, QRect(0, 0, 16, 12)), BITMAP_SUCCESS);
    for (int y = 0; y < 12; ++y) {
        // Destination column 5 has its centre at 5.5, which is 2.75 in the picture, hence column
        // 2, the same as 5 / 2.
        for (int x = 0; x < 16; ++x) ASSERT_EQ(big.pixel(x, y), shown(b, x / 2, y / 2));
    }
    // Half the size: the pixel under each destination centre, (2x + 1, 2y + 1).
    QImage half = filled(4, 3, QImage::Format_BGR888);
    ASSERT_EQ(b.paint(half, QRect(0, 0, 4, 3)), BITMAP_SUCCESS);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The alpha bits are forced on, so the comparison with shown depends on the colour
            // alone.
            ASSERT_EQ(half.pixel(x, y) | 0xFF000000u, shown(b, 2 * x + 1, 2 * y + 1));
        }
    }
    // Through a painter, one to one and twice the size, the same pixels.
    for (const QRect& r : {QRect(0, 0, 8, 6), QRect(0, 0, 16, 12)}) {
        QImage direct = filled(16, 12, QImage::Format_RGB32);
        QImage painted = filled(16, 12, QImage::Format_RGB32);
        b.paint(direct, r);
        {
            // The inner block ends the painter, and with it the drawing, before the image is
            // compared.
            QPainter painter(&painted);
            ASSERT_EQ(b.paint(painter, r), BITMAP_SUCCESS);
        }
        EXPECT_EQ(painted, direct) << r.width();
    }
}

TEST(Bitmap, PaintClipsToTheTarget) {
    const Bitmap b = make_bitmap(8, 6, unique_pixel);
    QImage image = filled(6, 4, QImage::Format_RGB32);
    ASSERT_EQ(b.paint(image, QRect(-3, -2, 8, 6)), BITMAP_SUCCESS);
    for (int y = 0; y < 4; ++y) {
        // The destination spans x = -3..4: column 5 stays as it was.
        for (int x = 0; x < 6; ++x) {
            // Picture column 3 and row 2 land on the image's top left corner, so image pixel (4,
            // 3) shows the picture's last pixel, (7, 5).
            ASSERT_EQ(image.pixel(x, y), x < 5 ? shown(b, x + 3, y + 2) : qRgb(1, 2, 3));
        }
    }
    QImage untouched = filled(6, 4, QImage::Format_RGB32);
    // A rectangle wholly outside the image counts as success and changes nothing, whereas one
    // without width is an invalid argument.
    EXPECT_EQ(b.paint(untouched, QRect(100, 100, 8, 6)), BITMAP_SUCCESS);
    EXPECT_EQ(untouched, filled(6, 4, QImage::Format_RGB32));
    EXPECT_EQ(b.paint(untouched, QRect(0, 0, 0, 6)), BITMAP_ERROR_INVALID_ARGUMENT);
}

TEST(Bitmap, PrintsScaledAndReturnsThePainter) {
    const Bitmap b =
        make_bitmap(8, 6, [](int x, int) { return x < 4 ? test::grey(40) : test::grey(220); });
    QImage page = filled(200, 100, QImage::Format_RGB32);
    {
        QPainter painter(&page);
        // The picture is scaled by 20 across and 10 down, to cover x = 10 to 169 and y = 20 to 79.
        // The two greys meet at x = 90.
        EXPECT_EQ(b.print(painter, 10, 20, 160, 60), &painter);
        EXPECT_EQ(b.print(painter, 10, 20, 0, 60), nullptr);
        EXPECT_EQ(b.print(painter, 10, 20, 160, -1), nullptr);
    }
    // Both samples lie 60 pixels from the meeting line, so smoothing during scaling would not
    // alter them. The two after them lie left of and below the printed area.
    EXPECT_EQ(page.pixel(30, 50), qRgb(40, 40, 40));
    EXPECT_EQ(page.pixel(150, 50), qRgb(220, 220, 220));
    EXPECT_EQ(page.pixel(5, 50), qRgb(1, 2, 3));
    EXPECT_EQ(page.pixel(100, 85), qRgb(1, 2, 3));
    // This painter was never begun on a device, so printing has to fail although the size is
    // valid.
    QPainter inactive;
    EXPECT_EQ(b.print(inactive, 0, 0, 10, 10), nullptr);
}

TEST(LibraryEffect, AppliesTheLiveParameters) {
    // Cells 3 wide and 2 high alternate between 40 and 200, which gives the effects edges in both
    // directions. Pixel (3, 0) is 200 and pixel (3, 2) is 40 again.
    const auto picture = [](int x, int y) {
        return test::grey(static_cast<std::uint8_t>((x / 3 + y / 2) % 2 ? 200 : 40));
    };
    struct Case {
        LibraryEffect effect;
        int (*direct)(Bitmap&);
    };
    // Each effect is paired with the direct call it has to equal when applied with the arguments
    // 135 and 11. LIBRARY_EFFECT_NONE has to succeed and leave the picture as it was.
    const Case cases[] = {
        {LIBRARY_EFFECT_EDGE, [](Bitmap& b) { return b.detect_edges(70, 25, 0); }},
        {LIBRARY_EFFECT_EMBOSS, [](Bitmap& b) { return b.emboss(1, 500); }},
        {LIBRARY_EFFECT_ROTATE, [](Bitmap& b) { return b.rotate(-4500); }},
        {LIBRARY_EFFECT_SHARPEN, [](Bitmap& b) { return b.sharpen(11); }},
        {LIBRARY_EFFECT_NONE, [](Bitmap&) { return BITMAP_SUCCESS; }},
    };
    for (const Case& c : cases) {
        // Effects change the bitmap in place, so each side of the comparison needs its own copy.
        Bitmap expected = make_bitmap(16, 12, picture);
        Bitmap actual = make_bitmap(16, 12, picture);
        ASSERT_EQ(c.direct(expected), BITMAP_SUCCESS);
        ASSERT_EQ(apply_library_effect(actual, c.effect, 135, 11), BITMAP_SUCCESS);
        EXPECT_EQ(test::pixels_of(actual), test::pixels_of(expected)) << int(c.effect);
    }
}

}  // namespace
}  // namespace qvx::pipeline
