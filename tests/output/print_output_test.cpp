// Printing for real without a print server: the page setup dialog driven while it is open, the
// printer dialog answered with a PDF file, and the printed file read back with poppler.
//
// The print service is pointed at a socket where nothing answers, so that no printer of the
// machine shows up; tests/output/print_cups_test.cpp prints through a server of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdlib>
#include <memory>

#include "output/page_setup_dialog.h"
#include "output/print_dialogs.h"
#include "output/print_job.h"
#include "output/print_messages.h"
#include "output/qt_print_device.h"
#include "print_files.h"
#include "still_files.h"
#include "viewer/skin.h"
#include "viewer/still_output_actions.h"

namespace qvx {
namespace {

using test::ScratchFolder;
using test::when_shown;

// Owns the QApplication that the widgets of these tests need. GoogleTest calls SetUp before the
// first test and TearDown after the last one, so the application spans the whole run and is
// destroyed before the program's static objects are.
class PrintEnvironment : public ::testing::Environment {
  public:
    // The variables are set before QApplication is constructed, because the platform plugin is
    // chosen in its constructor. The closing 1 of setenv replaces a value that the shell may have
    // given.
    void SetUp() override {
        ::setenv("CUPS_SERVER", (::testing::TempDir() + "qvx-no-print-server.sock").c_str(), 1);
        // A platform given from outside wins, so the tests can be watched on a real display;
        // without one they run on the offscreen plugin and need no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    // QApplication takes argc by reference and needs argc and argv for its whole life. They are
    // therefore members, declared before app_ so that they are destroyed after it.
    int argc_ = 1;
    char name_[8] = "print";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// GoogleTest takes ownership of the environment and deletes it itself. Registering it from a
// namespace-scope initialiser puts it in place before the tests are run.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PrintEnvironment);

// Given to the dialog as the source of its key faces and used again by the tests for the picture a
// key should show, so both sides come from the same lookup.
QPixmap skin_face(int face) {
    return viewer::Skin::face(face);
}

// The order of the sizes counts, since the tests choose by index: 0 is A4 and 2 is Letter. The
// trays stay empty, as for a printer that reports none; the tray test fills them in on its own
// copy.
output::PrinterMedia a4_media() {
    output::PrinterMedia media;
    media.sizes = {QPageSize(QPageSize::A4), QPageSize(QPageSize::A5),
                   QPageSize(QPageSize::Letter)};
    media.default_size = 0;
    return media;
}

// Finds a control by its id and checks its class: qobject_cast gives null for a missing control as
// well as for one of another class. ASSERT cannot be used in a function that returns a value, so
// the failure is recorded and null goes back to the caller.
template <class W>
W* control(output::PageSetupDialog& dialog, int id) {
    auto* found = qobject_cast<W*>(dialog.control(id));
    EXPECT_NE(found, nullptr) << "control " << id;
    return found;
}

// Both sides are brought to one format because QImage counts pictures of different formats as
// unequal. The null check matters since two null pictures would compare equal.
bool same_picture(const QPixmap& a, const QPixmap& b) {
    return !a.isNull() && a.toImage().convertToFormat(QImage::Format_RGB32) ==
                              b.toImage().convertToFormat(QImage::Format_RGB32);
}

// Clicks a radio button or check box on its mark, the part of it that takes a click.
void click(QAbstractButton* button) {
    // ASSERT returns from this helper alone: a null button fails the test without being used, and
    // the calling test carries on.
    ASSERT_NE(button, nullptr);
    // Without a position the click would go to the widget's centre, which on a wide button with a
    // short text can lie outside the part that reacts.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Types into a field as a person does: everything selected, then the keys.
void type_into(QLineEdit* field, const QString& text) {
    // Selecting everything makes the first key replace the old text instead of adding to it. Real
    // key events pass through whatever filters typing and leave a read-only field alone, which
    // setText would not do.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// --- The page setup dialog -------------------------------------------------------------------

TEST(PageSetupDialog, OpensWithTheTemplateAndTheStartingValues) {
    QWidget owner;
    // The picture is 4:3, from which the starting height below follows: 180 * 3 / 4 = 135. The 9
    // is the position the dialog opens with.
    output::PageSetupDialog dialog(&owner, a4_media(), test::quartered_picture(512, 384), 9,
                                   skin_face);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "QVX Print Page Setup");
    // The numbers match base units of 6 by 13 pixels: 461 * 6 / 4 = 691.5 and 215 * 13 / 8 =
    // 349.4, both cut to whole pixels.
    EXPECT_EQ(dialog.size(), QSize(691, 349));  // 461 x 215 dialog units
    EXPECT_EQ(dialog.parentWidget(), &owner);
    EXPECT_TRUE(dialog.isModal());

    // The texts are compared with their ampersands, so the keyboard letters are checked too:
    // "P&ortrait" answers to Alt+O.
    struct Text {
        int id;
        const char* text;
    };
    for (const Text& t :
         {Text{output::PAGE_SETUP_PORTRAIT, "P&ortrait"},
          Text{output::PAGE_SETUP_LANDSCAPE, "L&andscape"},
          Text{output::PAGE_SETUP_FIT, "Fit To Page"},
          Text{output::PAGE_SETUP_SPECIFIED, "Specified Size (mm)"},
          Text{output::PAGE_SETUP_ASPECT, "&Maintain aspect ratio"},
          Text{output::PAGE_SETUP_OK, "OK"}, Text{output::PAGE_SETUP_CANCEL, "Cancel"}}) {
        // QAbstractButton is the common base of radio buttons, check boxes and push buttons, so
        // one loop serves the three kinds.
        auto* button = control<QAbstractButton>(dialog, t.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), t.text) << t.id;
    }
    QStringList groups;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) groups << group->title();
    // The order of findChildren depends on how the dialog builds its widgets, so the titles are
    // sorted first. The two titles that begin with a space come before those that begin with a
    // letter.
    groups.sort();
    EXPECT_EQ(groups,
              (QStringList{" Position ", " Size ", "Margins (mm)", "Orientation", "Paper"}));
    QStringList labels;
    for (QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    // Sorting goes by character code, where '&' comes before the letters, so "H&eight:" and
    // "Si&ze:" end up last. Comparing whole lists also fails on a label too many.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"&Bottom:", "&Left:", "&Right:", "&Source:", "&Top:", "&Width:",
                                   "H&eight:", "Si&ze:"}));

    // Every opening: Fit To Page, the aspect ratio, 5 mm margins, 180 x 135 mm, fields off.
    EXPECT_TRUE(control<QRadioButton>(dialog, output::PAGE_SETUP_FIT)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(dialog, output::PAGE_SETUP_ASPECT)->isChecked());
    for (int id : {output::PAGE_SETUP_MARGIN_LEFT, output::PAGE_SETUP_MARGIN_TOP,
                   output::PAGE_SETUP_MARGIN_RIGHT, output::PAGE_SETUP_MARGIN_BOTTOM}) {
        EXPECT_EQ(control<QLineEdit>(dialog, id)->text(), "5") << id;
    }
    auto* width = control<QLineEdit>(dialog, output::PAGE_SETUP_WIDTH);
    auto* height = control<QLineEdit>(dialog, output::PAGE_SETUP_HEIGHT);
    EXPECT_EQ(width->text(), "180");
    EXPECT_EQ(height->text(), "135");
    EXPECT_FALSE(width->isEnabled());
    EXPECT_FALSE(height->isEnabled());
    // Read-only is apart from enabled: the height stays closed to typing even when Specified Size
    // switches the field on.
    EXPECT_TRUE(height->isReadOnly());
    // The paper: the printer's sizes, its default chosen; no trays reported, none to choose.
    auto* sizes = control<QComboBox>(dialog, output::PAGE_SETUP_PAPER_SIZE);
    EXPECT_EQ(sizes->count(), 3);
    EXPECT_EQ(sizes->currentText(), QPageSize(QPageSize::A4).name());
    EXPECT_FALSE(control<QComboBox>(dialog, output::PAGE_SETUP_PAPER_SOURCE)->isEnabled());
    EXPECT_TRUE(control<QRadioButton>(dialog, output::PAGE_SETUP_PORTRAIT)->isChecked());
    // The position is the one given, the last print's.
    EXPECT_EQ(dialog.position(), 9);

    // The sample page has the paper's proportions and its shadows along its right and bottom.
    QWidget* sample = dialog.control(output::PAGE_SETUP_SAMPLE);
    QWidget* right = dialog.control(output::PAGE_SETUP_SHADOW_RIGHT);
    QWidget* bottom = dialog.control(output::PAGE_SETUP_SHADOW_BOTTOM);
    // The geometry checks below use the three pointers, so the test stops here if one is null.
    ASSERT_TRUE(sample && right && bottom);
    // A4 gives 210 / 297 = 0.707; the tolerance leaves room for sides rounded to whole pixels.
    EXPECT_NEAR(static_cast<double>(sample->width()) / sample->height(), 210.0 / 297.0, 0.01);
    // QRect::right() is the last column inside, left + width - 1, so the + 1 asks for the shadow
    // to begin on the very next column, without gap or overlap. The same goes for bottom() and the
    // next row.
    EXPECT_EQ(right->geometry().left(), sample->geometry().right() + 1);
    EXPECT_EQ(bottom->geometry().top(), sample->geometry().bottom() + 1);
    EXPECT_EQ(right->height(), sample->height());
    EXPECT_EQ(bottom->width(), sample->width());
}

TEST(PageSetupDialog, PositionKeysWearTheirFacesAndSetThePosition) {
    QWidget owner;
    output::PageSetupDialog dialog(&owner, a4_media(), test::quartered_picture(512, 384), 5,
                                   skin_face);
    dialog.show();
    // The index runs from 0 and the positions from 1, so the key at index 8 sets position 9.
    for (int index = 0; index < 9; ++index) {
        auto* key = control<QAbstractButton>(dialog, output::PAGE_SETUP_POSITION_FIRST + index);
        ASSERT_NE(key, nullptr);
        const output::PositionFaces faces = output::POSITION_FACES[index];
        // Checked before the comparison, so that a face missing from the skin is reported by its
        // number and not as a picture that differs.
        ASSERT_TRUE(viewer::Skin::has(QString::number(faces.up))) << faces.up;
        ASSERT_TRUE(viewer::Skin::has(QString::number(faces.pressed))) << faces.pressed;
        // Three rows of three, row by row from the top left.
        if (index % 3 != 0) {
            // Index 4, the middle key, is compared with index 3 on its left and then with index 1
            // above it. The first column and the first row have no such neighbour and are left
            // out.
            auto* left = dialog.control(output::PAGE_SETUP_POSITION_FIRST + index - 1);
            EXPECT_GT(key->x(), left->x());
            EXPECT_EQ(key->y(), left->y());
        }
        if (index >= 3) {
            auto* above = dialog.control(output::PAGE_SETUP_POSITION_FIRST + index - 3);
            EXPECT_GT(key->y(), above->y());
        }
        EXPECT_TRUE(same_picture(key->grab(), skin_face(faces.up))) << "up face " << index;
        // setDown changes the look without sending a click, so the pressed face can be grabbed
        // while the position stays as it was. It is undone before the real click.
        key->setDown(true);
        EXPECT_TRUE(same_picture(key->grab(), skin_face(faces.pressed)))
            << "pressed face " << index;
        key->setDown(false);
        QTest::mouseClick(key, Qt::LeftButton);
        EXPECT_EQ(dialog.position(), index + 1);
        EXPECT_EQ(dialog.page_setup().page.position, index + 1);
    }
}

// One dialog goes through a chain of edits, and each step starts from what the one before left.
// The order matters: the 75 that stays once the ratio is off comes from the 100 typed just before.
TEST(PageSetupDialog, WidthGivesTheHeightByTheAspectRatio) {
    QWidget owner;
    output::PageSetupDialog dialog(&owner, a4_media(), test::quartered_picture(512, 384), 5,
                                   skin_face);
    dialog.show();
    auto* width = control<QLineEdit>(dialog, output::PAGE_SETUP_WIDTH);
    auto* height = control<QLineEdit>(dialog, output::PAGE_SETUP_HEIGHT);
    auto* aspect = control<QCheckBox>(dialog, output::PAGE_SETUP_ASPECT);
    click(control<QRadioButton>(dialog, output::PAGE_SETUP_SPECIFIED));
    EXPECT_TRUE(width->isEnabled());
    EXPECT_TRUE(height->isEnabled());
    EXPECT_TRUE(height->isReadOnly());
    EXPECT_FALSE(dialog.page_setup().page.size.fit);

    type_into(width, "180");
    EXPECT_EQ(height->text(), "135");
    // 181 does not divide evenly: 135.75 must show as 135, so rounding to the nearest would fail
    // here.
    type_into(width, "181");
    EXPECT_EQ(height->text(), "135");  // 543 / 4, truncated
    type_into(width, "100");
    EXPECT_EQ(height->text(), "75");

    // Without the aspect ratio the height keeps its last value.
    click(aspect);
    EXPECT_FALSE(dialog.page_setup().page.size.aspect);
    // With the ratio on, 150 would give 112. The 75 that remains shows that typing no longer
    // touches the height.
    type_into(width, "150");
    EXPECT_EQ(height->text(), "75");
    EXPECT_EQ(dialog.page_setup().page.size.width_mm, 150u);
    EXPECT_EQ(dialog.page_setup().page.size.height_mm, 75u);
    // The height field takes no typing.
    type_into(height, "99");
    EXPECT_EQ(height->text(), "75");
    // With the aspect ratio again, the height shown is the one that will print.
    click(aspect);
    // Switching the ratio on recomputes from the width at once, without another key: 150 * 3 / 4 =
    // 112.5, cut to 112.
    EXPECT_EQ(height->text(), "112");
    EXPECT_EQ(dialog.page_setup().page.size.height_mm, 112u);

    // Back to Fit To Page: the fields go off.
    click(control<QRadioButton>(dialog, output::PAGE_SETUP_FIT));
    EXPECT_FALSE(width->isEnabled());
    EXPECT_TRUE(dialog.page_setup().page.size.fit);
}

// Takes the OK key off and on again as the 210 mm width of A4 is used up. The right margin keeps
// its 5 mm throughout, so the room for the picture is 205 mm less the left margin.
TEST(PageSetupDialog, MarginsAreWholeMillimetresAndOkNeedsRoom) {
    QWidget owner;
    output::PageSetupDialog dialog(&owner, a4_media(), test::quartered_picture(512, 384), 5,
                                   skin_face);
    dialog.show();
    auto* left = control<QLineEdit>(dialog, output::PAGE_SETUP_MARGIN_LEFT);
    auto* ok = control<QPushButton>(dialog, output::PAGE_SETUP_OK);
    // A sign or a decimal point is not taken: "-3.5" types as 35.
    type_into(left, "-3.5");
    EXPECT_EQ(left->text(), "35");
    EXPECT_EQ(dialog.page_setup().page.margins.left, 35u);
    EXPECT_TRUE(ok->isEnabled());
    // Left and right margins wider than the paper leave no room to print.
    type_into(left, "210");
    // 210 on the left and 5 on the right make 215 mm, more than the sheet has.
    EXPECT_FALSE(ok->isEnabled());
    type_into(left, "20");
    EXPECT_TRUE(ok->isEnabled());
    // A specified size wider than the room between the margins would be cut off.
    click(control<QRadioButton>(dialog, output::PAGE_SETUP_SPECIFIED));
    // The room is now 210 - 20 - 5 = 185 mm. 190 is over it and 185 fills it exactly, so the limit
    // itself is still allowed.
    type_into(control<QLineEdit>(dialog, output::PAGE_SETUP_WIDTH), "190");
    EXPECT_FALSE(ok->isEnabled());
    type_into(control<QLineEdit>(dialog, output::PAGE_SETUP_WIDTH), "185");
    EXPECT_TRUE(ok->isEnabled());
    // The left margin comes first and is the 20 typed above; the other three keep the 5 they
    // opened with.
    EXPECT_EQ(dialog.page_setup().page.margins, (output::Margins{20, 5, 5, 5}));
}

// The sample page shows the picture at the preview's rectangle: its four quarters inside, paper
// around it.
void expect_preview_drawn(output::PageSetupDialog& dialog) {
    // Works in two steps: the dialog's own preview is compared with a layout computed afresh from
    // its page setup, then the drawn pixels with that layout. The fresh layout catches a preview
    // that did not follow a change of position, orientation or paper.
    QWidget* sample = dialog.control(output::PAGE_SETUP_SAMPLE);
    const QImage drawn = sample->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const output::Layout expected =
        output::preview_layout(dialog.page_setup().page, sample->width(), sample->height());
    EXPECT_EQ(dialog.preview().picture, expected.picture);
    const QRect where(static_cast<int>(expected.picture.x), static_cast<int>(expected.picture.y),
                      static_cast<int>(expected.picture.width),
                      static_cast<int>(expected.picture.height));
    test::expect_quartered_picture(drawn, where);
    // The pixels just left of and just above the picture must be paper, which shows that it does
    // not spill over its rectangle. They are taken at the middle of a side, away from the corners.
    EXPECT_EQ(drawn.pixel(where.left() - 1, where.center().y()), qRgb(255, 255, 255));
    EXPECT_EQ(drawn.pixel(where.center().x(), where.top() - 1), qRgb(255, 255, 255));
    // bottom() is the picture's last row, so + 2 skips one row beneath it. QImage::pixel needs a
    // position inside the image, hence the check for a picture close to the bottom of the page.
    if (where.bottom() + 2 < drawn.height()) {
        EXPECT_EQ(drawn.pixel(where.center().x(), where.bottom() + 2), qRgb(255, 255, 255));
    }
}

TEST(PageSetupDialog, TheSamplePageShowsThePictureWhereItWillPrint) {
    QWidget owner;
    output::PageSetupDialog dialog(&owner, a4_media(), test::quartered_picture(512, 384), 5,
                                   skin_face);
    dialog.show();
    // Looked up once and used after the changes of orientation and paper, so the test counts on
    // the dialog resizing this widget and not replacing it.
    QWidget* sample = dialog.control(output::PAGE_SETUP_SAMPLE);
    // Fit, aspect, centre: as wide as the margin box, centred vertically.
    const output::Layout centred = dialog.preview();
    // An upright A4 page is narrower in proportion than a 4:3 picture, so the width is the limit
    // and the height follows from it.
    EXPECT_EQ(centred.picture.width, centred.margin_box.width);
    EXPECT_EQ(centred.picture.height, 3 * centred.margin_box.width / 4);
    expect_preview_drawn(dialog);

    // Position 9: the bottom-right corner on the margin box's.
    QTest::mouseClick(dialog.control(output::PAGE_SETUP_POSITION_FIRST + 8), Qt::LeftButton);
    const output::Layout corner = dialog.preview();
    EXPECT_EQ(corner.picture.x + corner.picture.width,
              corner.margin_box.x + corner.margin_box.width);
    EXPECT_EQ(corner.picture.y + corner.picture.height,
              corner.margin_box.y + corner.margin_box.height);
    expect_preview_drawn(dialog);

    // Landscape: the page lies on its side and the picture follows the landscape rules.
    click(control<QRadioButton>(dialog, output::PAGE_SETUP_LANDSCAPE));
    EXPECT_GT(sample->width(), sample->height());
    // Paper sizes are in hundredths of a millimetre. A4 is 21000 by 29700, here with its sides
    // swapped.
    EXPECT_EQ(dialog.page_setup().page.paper, (output::PaperSize{29700, 21000}));
    EXPECT_EQ(dialog.page_setup().orientation, QPageLayout::Landscape);
    const output::Layout landscape = dialog.preview();
    // The margin box is now 287 by 200 mm, wider in proportion than 4:3, so the height becomes the
    // limit: 200 mm high and about 267 mm wide.
    EXPECT_EQ(landscape.picture.height, landscape.margin_box.height);
    expect_preview_drawn(dialog);

    // Another paper: the page takes its proportions.
    click(control<QRadioButton>(dialog, output::PAGE_SETUP_PORTRAIT));
    // Setting the index in code emits the same change signal as a choice by hand. Letter is 215.9
    // by 279.4 mm, which makes the 21590 by 27940 expected below.
    control<QComboBox>(dialog, output::PAGE_SETUP_PAPER_SIZE)->setCurrentIndex(2);  // Letter
    EXPECT_NEAR(static_cast<double>(sample->width()) / sample->height(), 215.9 / 279.4, 0.01);
    EXPECT_EQ(dialog.page_setup().page.paper, (output::PaperSize{21590, 27940}));
    expect_preview_drawn(dialog);
}

TEST(PageSetupDialog, TraysThePrinterReportsAreOffered) {
    output::PrinterMedia media = a4_media();
    media.trays = {{"top", "Top"}, {"bottom", "Bottom"}, {"manual", "Manual"}};
    // An index into trays: 1 is the second one, "bottom".
    media.default_tray = 1;
    QWidget owner;
    // This dialog is not shown: its lists and choices are in place once it is constructed.
    output::PageSetupDialog dialog(&owner, media, test::quartered_picture(512, 384), 5, skin_face);
    auto* source = control<QComboBox>(dialog, output::PAGE_SETUP_PAPER_SOURCE);
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(source->count(), 3);
    EXPECT_EQ(source->currentText(), "Bottom");
    // A tray has an id and a name. The list shows the name, "Bottom", while the page setup gives
    // back the id, "bottom".
    EXPECT_EQ(dialog.page_setup().tray, "bottom");
    source->setCurrentIndex(2);
    EXPECT_EQ(dialog.page_setup().tray, "manual");
}

// --- The two dialogs and the job -------------------------------------------------------------

output::Placement expected_device_rect(const output::PageChoice& page, int device_width,
                                       int device_height) {
    // Goes from the page choice to device dots in two steps: paper_layout places the picture on
    // the paper, and device_placement carries that place over to the device's width and height.
    return output::device_placement(output::paper_layout(page), page.paper, page.margins,
                                    page.position, device_width, device_height);
}

// Prints through both dialogs answered as a person would: the page setup's position key and
// OK, then the printer dialog's PDF file and copies.
struct DialogAnswers {
    int position_key = 0;  // 0: leave it
    // The dialogs come one after the other, so with the page setup cancelled the printer dialog is
    // not reached and cancel_printer has no effect.
    bool cancel_page_setup = false;
    bool cancel_printer = false;
    QString file;
    int copies = 1;
};

// The answers are registered before the dialogs exist, since choose_with_print_dialogs returns
// after they are done. The printer dialog's answer is registered from within the page setup's,
// just before OK is clicked, so a cancelled page setup leaves none waiting.
std::optional<output::PrintChoice> print_with(QWidget* owner, const QImage& picture,
                                              output::PrintPosition& position,
                                              const DialogAnswers& answers, bool* printer_shown) {
    when_shown<output::PageSetupDialog>(owner, [&](output::PageSetupDialog* dialog) {
        // Positions count from 1, so position 9 is the key at PAGE_SETUP_POSITION_FIRST + 8.
        if (answers.position_key) {
            QTest::mouseClick(
                dialog->control(output::PAGE_SETUP_POSITION_FIRST + answers.position_key - 1),
                Qt::LeftButton);
        }
        if (answers.cancel_page_setup) {
            QTest::mouseClick(dialog->control(output::PAGE_SETUP_CANCEL), Qt::LeftButton);
            return;
        }
        when_shown<QPrintDialog>(owner, [&, printer_shown](QPrintDialog* printer) {
            if (printer_shown) *printer_shown = true;
            if (answers.cancel_printer) {
                printer->reject();
                return;
            }
            test::answer_print_dialog(printer, {}, answers.file, answers.copies);
        });
        QTest::mouseClick(dialog->control(output::PAGE_SETUP_OK), Qt::LeftButton);
    });
    // The position goes in by reference: the page setup opens with it, and a key pressed there is
    // written back even when the print is cancelled.
    return viewer::choose_with_print_dialogs(owner, picture, position);
}

TEST(PrintToPdf, ThreeCopiesPrintThreePagesWithThePictureAtItsPlace) {
    if (const std::string missing = test::missing_pdf_tools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchFolder folder;
    const auto pdf = folder.path() / "print.pdf";
    QWidget owner;
    output::PrintPosition position = output::PRINT_POSITION_DEFAULT;
    const QImage picture = test::quartered_picture(1024, 768);
    bool printer_shown = false;
    std::optional<output::PrintChoice> choice = print_with(
        &owner, picture, position,
        DialogAnswers{9, false, false, QString::fromStdString(pdf.string()), 3}, &printer_shown);
    // The choice is used from here on, so an empty one ends the test.
    ASSERT_TRUE(choice.has_value());
    EXPECT_TRUE(printer_shown);
    EXPECT_EQ(position, 9);  // kept for the next print
    EXPECT_EQ(choice->copies, 3);
    EXPECT_EQ(choice->setup.page.position, 9);
    EXPECT_EQ(choice->printer->outputFileName().toStdString(), pdf.string());

    std::vector<output::StillMessage> reported;
    output::QtPrintDevice device(*choice->printer, choice->setup.tray);
    // 1 is the result of a job that went through; the test with the unwritable file gets 0.
    // Messages are gathered in a vector, so one that should not come is seen.
    EXPECT_EQ(
        output::run_print_job(device, picture, link::VIEW_FULL, choice->setup.page, choice->copies,
                              [&](const output::StillMessage& m) { reported.push_back(m); }),
        1)
        << device.failure();
    EXPECT_TRUE(reported.empty());

    // The copies are real pages of the one file, and the loop below looks at each of them.
    EXPECT_EQ(test::pdf_pages(pdf), 3);
    EXPECT_EQ(test::pdf_title(pdf), "QVX Printing Images");
    const output::DeviceSheet sheet = device.sheet();
    const output::Placement device_rect =
        expected_device_rect(choice->setup.page, sheet.width, sheet.height);
    for (int page = 1; page <= 3; ++page) {
        const QImage rendered = test::render_pdf_page(pdf, page, 100);
        ASSERT_FALSE(rendered.isNull());
        // 210 mm / 25.4 * 100 = 826.8 dots.
        EXPECT_NEAR(rendered.width(), 827, 1);  // A4 at 100 dots per inch
        // The expected rectangle is in device dots; the ratio of the two page widths brings it to
        // the rendered picture. Two pixels of tolerance are about half a millimetre there.
        const QRect want = test::scaled_to_page(device_rect, sheet.width, rendered.width());
        const QRect got = test::printed_box(rendered);
        test::expect_near_rect(got, want, 2);
        // The box tells where something was printed, the quarters that it is this picture.
        test::expect_quartered_picture(rendered, want);
    }
    // Position 9 with 5 mm margins: the bottom-right corner 5 mm from the sheet's.
    EXPECT_NEAR(device_rect.x + device_rect.width, sheet.width * 205.0 / 210.0, 2);
    // These two sums use the paper's millimetres and not the layout functions: 210 - 5 = 205
    // across and 297 - 5 = 292 down. A layout error shared by the job and the expected rectangle
    // would still show here.
    EXPECT_NEAR(device_rect.y + device_rect.height, sheet.height * 292.0 / 297.0, 2);
}

TEST(PrintToPdf, LandscapePaperPrintsALandscapePage) {
    if (const std::string missing = test::missing_pdf_tools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchFolder folder;
    const auto pdf = folder.path() / "landscape.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setFullPage(true);
    QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF());
    // The layout carries a mode of its own, and setPageLayout replaces the printer's, so full page
    // has to be set here as well. Positions then count from the corner of the sheet.
    layout.setMode(QPageLayout::FullPageMode);
    printer.setPageLayout(layout);
    // The paper is given lying down, 297 by 210 mm, to agree with the layout set on the printer by
    // hand.
    const output::PageChoice page{output::PaperSize{29700, 21000}, output::Margins{5, 5, 5, 5},
                                  output::SizeChoice{}, 5};
    output::QtPrintDevice device(printer, {});
    const QImage picture = test::quartered_picture(512, 384);
    ASSERT_EQ(output::run_print_job(device, picture, link::VIEW_HALF, page, 1, [](auto&) {}), 1);
    const QImage rendered = test::render_pdf_page(pdf, 1, 100);
    // 297 mm / 25.4 * 100 = 1169.3 dots, and 210 mm gives 826.8.
    EXPECT_NEAR(rendered.width(), 1169, 1);
    EXPECT_NEAR(rendered.height(), 827, 1);
    const output::DeviceSheet sheet = device.sheet();
    const QRect want = test::scaled_to_page(expected_device_rect(page, sheet.width, sheet.height),
                                            sheet.width, rendered.width());
    test::expect_near_rect(test::printed_box(rendered), want, 2);
    test::expect_quartered_picture(rendered, want);
}

// One row for each dialog that can be cancelled; printer_shown is what the test expects to see,
// not an instruction.
struct CancelRow {
    std::string name;
    bool cancel_page_setup;
    bool printer_shown;
};
// GoogleTest finds this function by the type of the parameter and uses it to describe a row in its
// output, which would otherwise be a dump of bytes.
void PrintTo(const CancelRow& row, std::ostream* out) {
    *out << row.name;
}

class PrintCancel : public ::testing::TestWithParam<CancelRow> {};

TEST_P(PrintCancel, PrintsNothingAndShowsNothing) {
    const CancelRow& row = GetParam();
    ScratchFolder folder;
    QWidget owner;
    // Starts at 5 while the answers press key 3, so the 3 expected at the end can come from that
    // key alone.
    output::PrintPosition position = 5;
    bool printer_shown = false;
    // The two cancel flags are opposites: the first row cancels the page setup, the second accepts
    // it and cancels the printer dialog.
    const auto choice =
        print_with(&owner, test::quartered_picture(512, 384), position,
                   DialogAnswers{3, row.cancel_page_setup, !row.cancel_page_setup,
                                 QString::fromStdString((folder.path() / "x.pdf").string()), 1},
                   &printer_shown);
    EXPECT_FALSE(choice.has_value());
    EXPECT_EQ(printer_shown, row.printer_shown);
    EXPECT_TRUE(folder.names().empty());
    // A position key takes effect when pressed, whatever the dialog's end.
    EXPECT_EQ(position, 3);
    // No dialog is left open.
    for (QDialog* dialog : owner.findChildren<QDialog*>()) EXPECT_FALSE(dialog->isVisible());
}

// The names become part of the test names, so GoogleTest allows just letters, digits and
// underscores in them.
INSTANTIATE_TEST_SUITE_P(PrintToPdf, PrintCancel,
                         ::testing::Values(CancelRow{"page_setup_cancelled", true, false},
                                           CancelRow{"printer_dialog_cancelled", false, true}),
                         [](const auto& row) { return row.param.name; });

TEST(PrintToPdf, AFileThatCannotBeWrittenDoesNotStartTheDocument) {
    ScratchFolder folder;
    // The parent folder is not created, so the file cannot be opened even by a user with full
    // rights, for whom a write-protected folder would be no obstacle.
    const auto pdf = folder.path() / "missing-folder" / "print.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    output::QtPrintDevice device(printer, {});
    std::vector<output::StillMessage> reported;
    const output::PageChoice page{output::PaperSize{21000, 29700}, output::Margins{5, 5, 5, 5},
                                  output::SizeChoice{}, 5};
    EXPECT_EQ(
        output::run_print_job(device, test::quartered_picture(512, 384), link::VIEW_HALF, page, 2,
                              [&](const output::StillMessage& m) { reported.push_back(m); }),
        0);
    // Two copies were asked for, yet there is one message: the job ends at the start and does not
    // try again for the second copy.
    EXPECT_EQ(reported, std::vector<output::StillMessage>{output::APT00001});
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_FALSE(device.failure().empty());
}

}  // namespace
}  // namespace qvx
