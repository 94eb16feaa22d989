/*
 * Builds a modal page setup window and keeps the layout choices in choice_, from which both the
 * sample page and the state of the OK button are worked out. The constructor creates the controls,
 * fills in the printer's papers and trays, sets the opening values and then computes the first
 * layout. After that, an edit that affects the layout runs a small handler that changes choice_
 * and ends in refresh(); a new paper or orientation also resizes the sample page before that. The
 * page size, orientation and tray are read back from the controls when page_setup() is called.
 */
#include "output/page_setup_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>
#include <cmath>

namespace qvx::output {
namespace {

// The dialog is laid out in dialog units of an 8-point Arial dialog: a horizontal unit is 1.5
// pixels, a vertical one 13/8 of a pixel.
QRect du(int x, int y, int width, int height) {
    // Multiplying before dividing keeps the fraction until the end, where it is cut off: du(7, 7,
    // 130, 200) is 10, 11, 195, 325 in pixels.
    return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

// placed() stores this name and control() searches for it, so both must go on using the same form.
QString control_name(int id) {
    return QStringLiteral("control_%1").arg(id);
}

template <class Widget>
Widget* placed(Widget* widget, int id, const QRect& where) {
    // Id 0 marks labels, group boxes and the like that nobody looks up; control() cannot find
    // them.
    if (id != 0) widget->setObjectName(control_name(id));
    widget->setGeometry(where);
    return widget;
}

constexpr int SHADOW = 3;  // the shadow strips' thickness in pixels
const QColor PAPER_COLOUR(255, 255, 255);
const QColor SHADOW_COLOUR(96, 96, 96);
const QColor AREA_COLOUR(176, 176, 176);
const QColor MARGIN_COLOUR(160, 160, 200);

// A position key: its pressed face while it is held down, its up face otherwise.
class PositionKey : public QAbstractButton {
  public:
    PositionKey(QWidget* parent, const FaceSource& faces, PositionFaces face)
        : QAbstractButton(parent), faces_(faces), face_(face) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Without a face source, or with a null face, the key paints nothing but can still be
        // clicked.
        const QPixmap face = faces_ ? faces_(isDown() ? face_.pressed : face_.up) : QPixmap();
        if (!face.isNull()) painter.drawPixmap(0, 0, face);
    }

  private:
    // A reference to the dialog's own faces_, not a copy: a key made with a temporary source would
    // be left with a dangling reference.
    const FaceSource& faces_;
    PositionFaces face_;
};

// The sample page: white paper with the margin box and the picture where it will be printed.
class SamplePage : public QWidget {
  public:
    SamplePage(QWidget* parent, std::function<void(QPainter&)> draw)
        : QWidget(parent), draw_(std::move(draw)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), PAPER_COLOUR);
        draw_(painter);
    }

  private:
    std::function<void(QPainter&)> draw_;
};

// A widget of one flat colour, used for the grey area around the sample page and for its two
// shadows.
class Strip : public QWidget {
  public:
    Strip(QWidget* parent, QColor colour) : QWidget(parent), colour_(colour) {}

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

  private:
    QColor colour_;
};

// The page size in hundredths of a millimetre, turned to the orientation asked for. The sides are
// first sorted so that the shorter one is the width, then swapped for landscape: A4 gives 21000 x
// 29700 in portrait and 29700 x 21000 in landscape.
PaperSize paper_of(const QPageSize& size, QPageLayout::Orientation orientation) {
    const QSizeF mm = size.size(QPageSize::Millimeter);
    int width = static_cast<int>(std::lround(mm.width() * 100));
    int height = static_cast<int>(std::lround(mm.height() * 100));
    if (width > height) std::swap(width, height);
    if (orientation == QPageLayout::Landscape) std::swap(width, height);
    return PaperSize{width, height};
}

}  // namespace

PageSetupDialog::PageSetupDialog(QWidget* owner, PrinterMedia media, QImage picture,
                                 PrintPosition position, FaceSource faces)
    : QDialog(owner),
      media_(std::move(media)),
      picture_(std::move(picture)),
      faces_(std::move(faces)) {
    setObjectName(PAGE_SETUP_OBJECT_NAME);
    setWindowTitle(PAGE_SETUP_TITLE);
    setModal(true);
    QFont font("Arial");
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(du(0, 0, 461, 215).size());
    // A position outside the known ones would leave the layout without a valid place, so the
    // default stands in for it.
    choice_.position = is_print_position(position) ? position : PRINT_POSITION_DEFAULT;
    build();
    fill_media();
    // What every opening starts with.
    choice_.size = SizeChoice{};
    choice_.margins = Margins{PAGE_SETUP_MARGIN_MM, PAGE_SETUP_MARGIN_MM, PAGE_SETUP_MARGIN_MM,
                              PAGE_SETUP_MARGIN_MM};
    for (int id : {PAGE_SETUP_MARGIN_LEFT, PAGE_SETUP_MARGIN_TOP, PAGE_SETUP_MARGIN_RIGHT,
                   PAGE_SETUP_MARGIN_BOTTOM}) {
        // setText() does not emit textEdited, so set_margin() is not run by this; that is why
        // choice_.margins is set separately, and the two must agree.
        static_cast<QLineEdit*>(control(id))->setText(QString::number(PAGE_SETUP_MARGIN_MM));
    }
    width_->setText(QString::number(PAGE_SETUP_WIDTH_MM));
    height_->setText(QString::number(PAGE_SETUP_HEIGHT_MM));
    aspect_->setChecked(true);
    fit_->setChecked(true);
    // setChecked() does not emit clicked, so size_mode_chosen() has not run and the fields must be
    // disabled here to match Fit To Page.
    width_->setEnabled(false);
    height_->setEnabled(false);
    // fill_media() holds back the signals that would lead here, so this call is what first sets
    // the paper and gives the sample page its size. It comes last because the layout needs the
    // margins and size set above.
    paper_changed();
}

// Creates the controls and connects them, but leaves the paper and tray lists empty and sets no
// opening values. It must run before fill_media() and before anything that uses the widget
// pointers.
void PageSetupDialog::build() {
    // Both patterns also accept an empty field, so a handler can be given empty text. The digit
    // counts limit margins to 999 and sizes to 9999.
    auto* digits3 = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
    auto* digits4 = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), this);

    // The sample page stands in a grey area, drawn with the paper's proportions.
    sample_area_ = placed(new Strip(this, AREA_COLOUR), 0, du(7, 7, 130, 200));
    // The page and its shadows are children of the grey area, so their coordinates are relative to
    // it. They get empty rectangles here because lay_out_sample() places them once the paper is
    // known.
    sample_ = placed(
        new SamplePage(sample_area_,
                       [this](QPainter& painter) {
                           // The layout is worked out anew at each paint, so a change of choice_
                           // needs no more than an update() to show.
                           const Layout layout = preview();
                           const Placement& box = layout.margin_box;
                           painter.setPen(QPen(MARGIN_COLOUR, 1, Qt::DotLine));
                           // drawRect() with a one-pixel pen covers one pixel more than the width
                           // and height it is given; taking 1 off keeps a box of width 100 at x =
                           // 10 on pixels 10 to 109.
                           painter.drawRect(QRect(static_cast<int>(box.x), static_cast<int>(box.y),
                                                  static_cast<int>(box.width) - 1,
                                                  static_cast<int>(box.height) - 1));
                           const Placement& p = layout.picture;
                           if (p.width <= 0 || p.height <= 0) return;
                           // Stretched pixel by pixel, no smoothing.
                           painter.drawImage(
                               QRect(static_cast<int>(p.x), static_cast<int>(p.y),
                                     static_cast<int>(p.width), static_cast<int>(p.height)),
                               picture_);
                       }),
        PAGE_SETUP_SAMPLE, QRect());
    shadow_right_ =
        placed(new Strip(sample_area_, SHADOW_COLOUR), PAGE_SETUP_SHADOW_RIGHT, QRect());
    shadow_bottom_ =
        placed(new Strip(sample_area_, SHADOW_COLOUR), PAGE_SETUP_SHADOW_BOTTOM, QRect());

    auto* paper = placed(new QGroupBox("Paper", this), 0, du(145, 7, 150, 50));
    auto* size_label = placed(new QLabel("Si&ze:", paper), 0, du(6, 14, 30, 8));
    size_box_ = placed(new QComboBox(paper), PAGE_SETUP_PAPER_SIZE, du(38, 12, 106, 13));
    size_label->setBuddy(size_box_);
    auto* source_label = placed(new QLabel("&Source:", paper), 0, du(6, 31, 30, 8));
    source_box_ = placed(new QComboBox(paper), PAGE_SETUP_PAPER_SOURCE, du(38, 29, 106, 13));
    source_label->setBuddy(source_box_);

    auto* orientation = placed(new QGroupBox("Orientation", this), 0, du(145, 61, 150, 42));
    portrait_ =
        placed(new QRadioButton("P&ortrait", orientation), PAGE_SETUP_PORTRAIT, du(8, 13, 60, 10));
    landscape_ = placed(new QRadioButton("L&andscape", orientation), PAGE_SETUP_LANDSCAPE,
                        du(8, 27, 60, 10));
    auto* orientations = new QButtonGroup(this);
    orientations->addButton(portrait_);
    orientations->addButton(landscape_);

    auto* margins = placed(new QGroupBox("Margins (mm)", this), 0, du(145, 107, 150, 46));
    struct MarginField {
        int id;
        const char* label;
        QRect label_at;
        QRect field_at;
    };
    const MarginField fields[] = {
        {PAGE_SETUP_MARGIN_LEFT, "&Left:", du(6, 15, 26, 8), du(34, 13, 32, 12)},
        {PAGE_SETUP_MARGIN_RIGHT, "&Right:", du(76, 15, 28, 8), du(106, 13, 32, 12)},
        {PAGE_SETUP_MARGIN_TOP, "&Top:", du(6, 30, 26, 8), du(34, 28, 32, 12)},
        {PAGE_SETUP_MARGIN_BOTTOM, "&Bottom:", du(76, 30, 28, 8), du(106, 28, 32, 12)},
    };
    // Qt's Tab order follows the order of creation, so the order of this table is also the order
    // in which Tab visits the fields.
    for (const MarginField& field : fields) {
        auto* label = placed(new QLabel(field.label, margins), 0, field.label_at);
        auto* edit = placed(new QLineEdit(margins), field.id, field.field_at);
        edit->setValidator(digits3);
        label->setBuddy(edit);
        // Copied so that the lambda, which outlives this function, does not refer to the local
        // table.
        const int id = field.id;
        connect(edit, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { set_margin(id, text); });
    }

    auto* size = placed(new QGroupBox(" Size ", this), 0, du(303, 7, 151, 84));
    fit_ = placed(new QRadioButton("Fit To Page", size), PAGE_SETUP_FIT, du(8, 13, 130, 10));
    specified_ = placed(new QRadioButton("Specified Size (mm)", size), PAGE_SETUP_SPECIFIED,
                        du(8, 26, 130, 10));
    auto* modes = new QButtonGroup(this);
    modes->addButton(fit_);
    modes->addButton(specified_);
    auto* width_label = placed(new QLabel("&Width:", size), 0, du(20, 42, 30, 8));
    width_ = placed(new QLineEdit(size), PAGE_SETUP_WIDTH, du(54, 40, 40, 12));
    width_->setValidator(digits4);
    width_label->setBuddy(width_);
    auto* height_label = placed(new QLabel("H&eight:", size), 0, du(20, 57, 30, 8));
    height_ = placed(new QLineEdit(size), PAGE_SETUP_HEIGHT, du(54, 55, 40, 12));
    height_->setValidator(digits4);
    // Read-only stops typing but not setText(), by which width_edited() and aspect_toggled() write
    // the height.
    height_->setReadOnly(true);
    height_label->setBuddy(height_);
    aspect_ = placed(new QCheckBox("&Maintain aspect ratio", size), PAGE_SETUP_ASPECT,
                     du(8, 71, 130, 10));

    auto* position = placed(new QGroupBox(" Position ", this), 0, du(303, 95, 151, 92));
    // Row by row from the top left: index 5 is column 2, row 1, so the key stands at 132, 65
    // pixels in the group box, is control 2096 and selects position 6.
    for (int index = 0; index < 9; ++index) {
        const int column = index % 3;
        const int row = index / 3;
        // Only the corner is in dialog units. The key itself is 24 x 24 pixels, because its face
        // is drawn unscaled.
        auto* key =
            placed(new PositionKey(position, faces_, POSITION_FACES[index]),
                   PAGE_SETUP_POSITION_FIRST + index,
                   QRect(du(44 + column * 22, 16 + row * 24, 0, 0).topLeft(), QSize(24, 24)));
        // The keys can be reached with Tab, but clicking one does not take the focus away from a
        // field being edited.
        key->setFocusPolicy(Qt::TabFocus);
        // The faces are only pictures; this dialog's texts are English, as its labels are.
        static constexpr const char* PLACES[] = {"top left",    "top centre",    "top right",
                                                 "middle left", "centre",        "middle right",
                                                 "bottom left", "bottom centre", "bottom right"};
        const QString tip = QString("Place the picture at the %1 of the page")
                                .arg(QString::fromLatin1(PLACES[index]));
        key->setToolTip(tip);
        key->setAccessibleName(tip);
        const auto number = static_cast<PrintPosition>(index + 1);
        connect(key, &QAbstractButton::clicked, this, [this, number] {
            choice_.position = number;
            refresh();
        });
    }

    ok_ = placed(new QPushButton("OK", this), PAGE_SETUP_OK, du(340, 194, 50, 14));
    ok_->setDefault(true);
    auto* cancel = placed(new QPushButton("Cancel", this), PAGE_SETUP_CANCEL, du(404, 194, 50, 14));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Connected after all the controls exist, since these handlers use the sample page, the
    // shadows and the OK button as well as their own control.
    connect(size_box_, &QComboBox::currentIndexChanged, this, [this] { paper_changed(); });
    // The two buttons exclude each other, so portrait_ toggles at every change of orientation;
    // listening to landscape_ too would do the work twice.
    connect(portrait_, &QRadioButton::toggled, this, [this] { paper_changed(); });
    // clicked comes only from the user's action, not from setChecked(), so setting the opening
    // state does not run these handlers.
    connect(fit_, &QRadioButton::clicked, this, [this] { size_mode_chosen(true); });
    connect(specified_, &QRadioButton::clicked, this, [this] { size_mode_chosen(false); });
    connect(aspect_, &QCheckBox::clicked, this, [this](bool on) { aspect_toggled(on); });
    // textEdited is likewise not emitted by setText(), so the handler of one field can write the
    // other without the two calling each other in turn.
    connect(width_, &QLineEdit::textEdited, this,
            [this](const QString& text) { width_edited(text); });
    connect(height_, &QLineEdit::textEdited, this,
            [this](const QString& text) { height_edited(text); });
}

void PageSetupDialog::fill_media() {
    // Adding the first item to an empty box moves its index from -1 to 0, which would run
    // paper_changed() in the middle of filling.
    const QSignalBlocker block_sizes(size_box_);
    for (const QPageSize& size : media_.sizes) size_box_->addItem(size.name());
    size_box_->setCurrentIndex(std::clamp<int>(media_.default_size, 0, size_box_->count() - 1));
    if (media_.trays.empty()) {
        // The printer reports no trays: it takes the paper where it is set to.
        source_box_->addItem("Automatically Select");
        // The single entry is only a text to show; with no trays, page_setup() leaves the tray
        // empty.
        source_box_->setEnabled(false);
    } else {
        for (const PaperTray& tray : media_.trays) source_box_->addItem(tray.text);
        source_box_->setCurrentIndex(
            std::clamp<int>(media_.default_tray, 0, static_cast<int>(media_.trays.size()) - 1));
    }
    // Keeps a change of orientation from running paper_changed() now; the constructor calls it
    // once the remaining values are set.
    const QSignalBlocker block_portrait(portrait_);
    // Paper that is wider than high is printed the way it lies.
    const PaperSize natural = paper_of(chosen_size(), QPageLayout::Portrait);
    (natural.width >= natural.height ? landscape_ : portrait_)->setChecked(true);
}

// The size shown in the list, or A4 when the index matches none of the printer's sizes. The layout
// and page_setup() both take it from here, so they agree on the paper.
QPageSize PageSetupDialog::chosen_size() const {
    const int index = size_box_->currentIndex();
    if (index < 0 || index >= media_.sizes.size()) return QPageSize(QPageSize::A4);
    return media_.sizes[index];
}

// The order matters: the sample page is shaped from the new paper, and the preview drawn after
// refresh() is computed from the sample page's new size.
void PageSetupDialog::paper_changed() {
    choice_.paper = paper_of(
        chosen_size(), landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait);
    lay_out_sample();
    refresh();
}

void PageSetupDialog::lay_out_sample() {
    // The page as large as the area allows with its shadows, centred, in the paper's proportions.
    const QSize room = sample_area_->size() - QSize(2 * SHADOW + 8, 2 * SHADOW + 8);
    // At least 1, so that a paper without extent does not cause a division by zero below.
    const double paper_w = std::max(1, choice_.paper.width);
    const double paper_h = std::max(1, choice_.paper.height);
    // The tighter direction decides. The area of 195 x 325 pixels leaves room for 181 x 311; for
    // A4 portrait the width is the limit, and the page comes out at about 181 x 256.
    const double scale = std::min(room.width() / paper_w, room.height() / paper_h);
    const QSize page(std::max(1, static_cast<int>(paper_w * scale)),
                     std::max(1, static_cast<int>(paper_h * scale)));
    // One shadow thickness is counted with the page, so that page and shadow together are centred:
    // (195 - 181 - 3) / 2 puts the left edge at 5.
    const QPoint corner((sample_area_->width() - page.width() - SHADOW) / 2,
                        (sample_area_->height() - page.height() - SHADOW) / 2);
    sample_->setGeometry(QRect(corner, page));
    // Each strip starts one thickness further along the page's edge and runs that much past its
    // end, so the two meet in the bottom right corner and the page seems to stand above the area.
    shadow_right_->setGeometry(corner.x() + page.width(), corner.y() + SHADOW, SHADOW,
                               page.height());
    shadow_bottom_->setGeometry(corner.x() + SHADOW, corner.y() + page.height(), page.width(),
                                SHADOW);
}

// Uses the sample page's present size, so it is right only after lay_out_sample() has run for the
// current paper.
Layout PageSetupDialog::preview() const {
    return preview_layout(choice_, sample_->width(), sample_->height());
}

// Has to follow each change of choice_. OK is decided by the layout on the real paper, not by the
// preview in pixels, and update() only asks for a repaint, which then computes the preview itself.
void PageSetupDialog::refresh() {
    ok_->setEnabled(paper_layout(choice_).fits);
    sample_->update();
}

void PageSetupDialog::set_margin(int id, const QString& text) {
    const unsigned value = field_value(text.toStdString());
    switch (id) {
        case PAGE_SETUP_MARGIN_LEFT:
            choice_.margins.left = value;
            break;
        case PAGE_SETUP_MARGIN_TOP:
            choice_.margins.top = value;
            break;
        case PAGE_SETUP_MARGIN_RIGHT:
            choice_.margins.right = value;
            break;
        // Stands for the bottom margin; a new id connected to this method without its own case
        // would change that margin too.
        default:
            choice_.margins.bottom = value;
            break;
    }
    refresh();
}

void PageSetupDialog::width_edited(const QString& text) {
    choice_.size.width_mm = field_value(text.toStdString());
    // With the aspect ratio kept, the height is derived and has to be written to both choice_ and
    // the field, as setText() does not lead to height_edited().
    if (choice_.size.aspect) {
        choice_.size.height_mm = height_for_width(choice_.size.width_mm);
        height_->setText(QString::number(choice_.size.height_mm));
    }
    refresh();
}

void PageSetupDialog::height_edited(const QString& text) {
    choice_.size.height_mm = field_value(text.toStdString());
    if (choice_.size.aspect) {
        choice_.size.width_mm = width_for_height(choice_.size.height_mm);
        width_->setText(QString::number(choice_.size.width_mm));
    }
    refresh();
}

// Switching the ratio off leaves both numbers as they are; switching it on keeps the width and
// replaces the height.
void PageSetupDialog::aspect_toggled(bool on) {
    choice_.size.aspect = on;
    // The height shown is the one printed: with the aspect ratio it follows the width again.
    if (on) {
        choice_.size.height_mm = height_for_width(choice_.size.width_mm);
        height_->setText(QString::number(choice_.size.height_mm));
    }
    refresh();
}

// Only the mode changes. The width and height stay in choice_ and in the fields, so going back to
// the specified size brings the same numbers back.
void PageSetupDialog::size_mode_chosen(bool fit) {
    choice_.size.fit = fit;
    width_->setEnabled(!fit);
    height_->setEnabled(!fit);  // and read-only all the same
    refresh();
}

QWidget* PageSetupDialog::control(int id) const {
    // The search goes through all levels, as most controls sit inside group boxes. The constructor
    // casts the result for the margin fields unchecked, so build() must have made them under these
    // ids.
    return findChild<QWidget*>(control_name(id));
}

// Reports the present state whether the dialog was accepted or cancelled; telling the two apart is
// up to the caller.
PageSetup PageSetupDialog::page_setup() const {
    PageSetup setup;
    setup.page = choice_;
    setup.page_size = chosen_size();
    setup.orientation = landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
    const int tray = source_box_->currentIndex();
    // The box has an entry even when the printer reports no trays, so its index alone does not
    // prove that there is a tray to look up.
    if (!media_.trays.empty() && tray >= 0 && tray < static_cast<int>(media_.trays.size())) {
        setup.tray = media_.trays[static_cast<std::size_t>(tray)].keyword;
    }
    return setup;
}

}  // namespace qvx::output
