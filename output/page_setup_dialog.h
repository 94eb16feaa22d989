#pragma once

#include <QDialog>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPixmap>
#include <functional>
#include <string>

#include "output/print_layout.h"
#include "output/printer_media.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qvx::output {

// The page setup's controls, by the numbers the printing code has always used for them.
inline constexpr int PAGE_SETUP_OK = 1;
inline constexpr int PAGE_SETUP_CANCEL = 2;
inline constexpr int PAGE_SETUP_ASPECT = 1003;
inline constexpr int PAGE_SETUP_WIDTH = 1004;
inline constexpr int PAGE_SETUP_HEIGHT = 1005;
inline constexpr int PAGE_SETUP_PORTRAIT = 1056;
inline constexpr int PAGE_SETUP_LANDSCAPE = 1057;
inline constexpr int PAGE_SETUP_SAMPLE = 1080;
inline constexpr int PAGE_SETUP_SHADOW_RIGHT = 1081;
inline constexpr int PAGE_SETUP_SHADOW_BOTTOM = 1082;
inline constexpr int PAGE_SETUP_PAPER_SIZE = 1137;
inline constexpr int PAGE_SETUP_PAPER_SOURCE = 1138;
inline constexpr int PAGE_SETUP_MARGIN_LEFT = 1155;
inline constexpr int PAGE_SETUP_MARGIN_TOP = 1156;
inline constexpr int PAGE_SETUP_MARGIN_RIGHT = 1157;
inline constexpr int PAGE_SETUP_MARGIN_BOTTOM = 1158;
inline constexpr int PAGE_SETUP_POSITION_FIRST = 2091;  // 2091 to 2099: positions 1 to 9
inline constexpr int PAGE_SETUP_FIT = 2100;
inline constexpr int PAGE_SETUP_SPECIFIED = 2101;

inline constexpr const char* PAGE_SETUP_TITLE = "QVX Print Page Setup";
inline constexpr const char* PAGE_SETUP_OBJECT_NAME = "qvx_page_setup";

// The up and pressed faces of the position keys 2091 to 2099 (by position 1 to 9).
struct PositionFaces {
    int up = 0;
    int pressed = 0;
};
inline constexpr PositionFaces POSITION_FACES[9] = {{268, 269}, {264, 265}, {266, 267},
                                                    {270, 271}, {261, 263}, {272, 273},
                                                    {276, 277}, {274, 275}, {278, 279}};

// A face of the program's skin by resource number.
using FaceSource = std::function<QPixmap(int resource)>;

// What the page setup chose.
struct PageSetup {
    PageChoice page;  // the paper in hundredths of a millimetre, as printed
    QPageSize page_size;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    std::string tray;  // empty: the printer's choice
};

// The page setup of the print: paper and source, orientation, the picture's size, the margins,
// the position on the page, and a sample page that shows the frozen picture where it will be
// printed. It opens with Fit To Page, the aspect ratio, 5 mm margins and a specified size of
// 180 x 135 mm every time; the position is the one it is given (the last print's).
//
// The margins name the edges of the page as printed, in landscape as in portrait, and are the
// ones the job uses; the fields take whole millimetres only. OK stays off while the margins
// leave no room or a specified size does not fit between them, so that what is printed is what
// the sample page shows.
//
// Window thread only.
class PageSetupDialog : public QDialog {
    Q_OBJECT
  public:
    PageSetupDialog(QWidget* owner, PrinterMedia media, QImage picture, PrintPosition position,
                    FaceSource faces);

    PageSetup page_setup() const;
    PrintPosition position() const { return choice_.position; }

    // The control of that number (nullptr: none).
    QWidget* control(int id) const;
    // The sample page's preview as last drawn, in the sample page's pixels.
    Layout preview() const;

  private:
    void build();
    void fill_media();
    void paper_changed();
    void refresh();
    void lay_out_sample();
    void set_margin(int id, const QString& text);
    void width_edited(const QString& text);
    void height_edited(const QString& text);
    void aspect_toggled(bool on);
    void size_mode_chosen(bool fit);
    QPageSize chosen_size() const;

    PrinterMedia media_;
    QImage picture_;
    FaceSource faces_;
    PageChoice choice_;
    QWidget* sample_area_ = nullptr;
    QWidget* sample_ = nullptr;
    QWidget* shadow_right_ = nullptr;
    QWidget* shadow_bottom_ = nullptr;
    QComboBox* size_box_ = nullptr;
    QComboBox* source_box_ = nullptr;
    QRadioButton* portrait_ = nullptr;
    QRadioButton* landscape_ = nullptr;
    QRadioButton* fit_ = nullptr;
    QRadioButton* specified_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QCheckBox* aspect_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace qvx::output
