/*
 * Builds the whole recorder window in code, with fixed pixel positions and no layouts. One
 * ControlMaker makes every control as a child of the dialog, and the add_ functions each fill one
 * region and store in DialogControls the pointers that handlers will need. The controls are
 * siblings even where a frame seems to hold them, so each rectangle is measured from the dialog's
 * corner. The window is set up first, and the hidden controls come last because one of them is
 * made with the codec choices.
 */
#include "recorder/dialog_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <string_view>

#include "desktop/program_language.h"
#include "platform/user_text.h"
#include "recorder/control_ids.h"
#include "recorder/picture_view.h"
#include "recorder/recorder_messages.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder {

namespace {

// The camera keys end at 574 + 30 = 604, which leaves 8 pixels below them.
constexpr int DIALOG_HEIGHT = 612;

// A text of the program, in the program's language.
QString qs(std::string_view text) {
    // Texts pass through here when a control is made; nothing here sets them again later.
    return desktop::shown_text(text);
}

// Makes the controls of one dialog, each at its place under its id.
class ControlMaker {
  public:
    explicit ControlMaker(QDialog& dialog) : dialog_(dialog) {}

    // Gives a control the object name by which it can be found, such as "id1003" for the minutes
    // field, and returns it with its own type, so that the makers below can hand it straight on.
    template <class W>
    W* named(W* widget, int id, QRect where) {
        widget->setObjectName(QStringLiteral("id%1").arg(id));
        widget->setGeometry(where);
        return widget;
    }
    QPushButton* button(int id, std::string_view text, QRect where) {
        auto* b = named(new QPushButton(qs(text), &dialog_), id, where);
        // A push button in a QDialog is auto-default unless told otherwise, and Enter in a text
        // field could then press one, such as the capture key.
        b->setAutoDefault(false);
        return b;
    }
    QCheckBox* check(int id, std::string_view text, QRect where) {
        return named(new QCheckBox(qs(text), &dialog_), id, where);
    }
    QRadioButton* radio(int id, std::string_view text, QRect where) {
        return named(new QRadioButton(qs(text), &dialog_), id, where);
    }
    QLabel* label(int id, std::string_view text, QRect where) {
        return named(new QLabel(qs(text), &dialog_), id, where);
    }
    // A label that no handler looks for.
    QLabel* plain_label(std::string_view text, QRect where) {
        // It gets no object name, so it cannot be looked up by id.
        auto* l = new QLabel(qs(text), &dialog_);
        l->setGeometry(where);
        return l;
    }
    QLineEdit* field(int id, QRect where) { return named(new QLineEdit(&dialog_), id, where); }
    // A frame drawn behind the controls it groups.
    void group(std::string_view text, QRect where) {
        auto* g = new QGroupBox(qs(text), &dialog_);
        g->setGeometry(where);
        // Puts the frame at the bottom of the stack, since it is a sibling of the controls it
        // surrounds and would otherwise cover those made before it.
        g->lower();
    }
    // The group draws nothing; it only ties radio buttons together, and the dialog owns it.
    QButtonGroup* exclusive() { return new QButtonGroup(&dialog_); }
    QDialog& dialog() { return dialog_; }

  private:
    QDialog& dialog_;
};

void set_up_window(QDialog& dialog) {
    dialog.setWindowTitle(qs(DIALOG_CAPTION));
    // This replaces the dialog's usual flags: the window can be minimized and closed but has no
    // maximize button, in keeping with the fixed size below.
    dialog.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Arial"));
    // Where Arial is missing, the hint asks Qt for another sans-serif font.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(9);
    dialog.setFont(font);
    // The controls do not move with the window, so its size must not change.
    dialog.setFixedSize(FRAME_WIDTH, DIALOG_HEIGHT);
}

void add_picture(ControlMaker& make, DialogControls& c) {
    c.picture = make.named(new PictureView(&make.dialog()), ID_PICTURE,
                           QRect(0, 0, FRAME_WIDTH, FRAME_HEIGHT));
}

void add_time_group(ControlMaker& make, DialogControls& c) {
    make.group(" Time ", QRect(4, 388, 168, 92));
    c.time_limit = make.check(ID_TIME_LIMIT, QVX_TEXT("qvx", "동영상 캡쳐 시간 제한"),
                              QRect(12, 406, 156, 20));
    make.label(ID_TIME_LABEL, QVX_TEXT("qvx", "시간:"), QRect(12, 430, 36, 22));
    // The pattern also takes an empty text, so whoever reads the minutes must expect one. The
    // largest value, 999,999,999, is below the 32-bit signed limit of 2,147,483,647.
    c.minutes = make.field(ID_MINUTES, QRect(50, 430, 64, 22));
    c.minutes->setAlignment(Qt::AlignRight);
    // Digits only, and few enough that the minutes always fit 32 bits.
    c.minutes->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,9}")), c.minutes));
    make.label(ID_MINUTES_LABEL, QVX_TEXT("qvx", "분"), QRect(118, 430, 24, 22));
    // Starts empty; the text is filled in through the pointer kept here.
    c.estimate = make.label(ID_ESTIMATE, "", QRect(12, 456, 158, 20));
}

void add_codec_groups(ControlMaker& make, DialogControls& c) {
    make.group(" Video ", QRect(176, 388, 166, 70));
    c.video_none = make.radio(ID_VIDEO_NONE, QVX_TEXT("qvx", "압축안함"), QRect(184, 404, 150, 18));
    c.video_xvid =
        make.radio(ID_VIDEO_XVID, QVX_TEXT("qvx", "압축 (Xvid)"), QRect(184, 422, 150, 18));
    c.video_low = make.radio(ID_VIDEO_MPEG4_LOW, QVX_TEXT("qvx", "압축 (MPEG-4, 저화질)"),
                             QRect(184, 440, 150, 18));
    // Radio buttons with the same parent exclude each other by default, and all five here are
    // children of the dialog. Without the two groups, choosing a sound codec would clear the video
    // choice.
    QButtonGroup* video = make.exclusive();
    for (QRadioButton* r : {c.video_none, c.video_xvid, c.video_low}) video->addButton(r);

    make.group(" Audio ", QRect(176, 460, 166, 52));
    c.audio_none = make.radio(ID_AUDIO_NONE, QVX_TEXT("qvx", "압축안함"), QRect(184, 474, 150, 18));
    c.audio_adpcm =
        make.radio(ID_AUDIO_ADPCM, QVX_TEXT("qvx", "압축 (ADPCM)"), QRect(184, 492, 150, 18));
    QButtonGroup* audio = make.exclusive();
    for (QRadioButton* r : {c.audio_none, c.audio_adpcm}) audio->addButton(r);
}

// An ampersand in a text marks the key that works with Alt, as the x in "E&xit". A translated text
// needs its own mark to keep such a key.
void add_recording_keys(ControlMaker& make, DialogControls& c) {
    c.capture = make.button(ID_CAPTURE, QVX_TEXT("qvx", "캡쳐(&C)"), QRect(348, 392, 78, 28));
    c.stop = make.button(ID_STOP, QVX_TEXT("qvx", "정지(&S)"), QRect(430, 392, 78, 28));
    c.exit = make.button(ID_EXIT, "E&xit", QRect(430, 424, 78, 28));
    make.plain_label("REC", QRect(352, 426, 40, 14));
    // The grey and the red square share one place; one of them is shown.
    c.rec_off = make.label(ID_REC_OFF, "", QRect(352, 442, 33, 33));
    // The pictures come from the program's Qt resources; if one is not built in, the pixmap is
    // null and the square stays blank.
    c.rec_off->setPixmap(QPixmap(QStringLiteral(":/recorder/rec_off.xpm")));
    c.rec_on = make.label(ID_REC_ON, "", QRect(352, 442, 33, 33));
    c.rec_on->setPixmap(QPixmap(QStringLiteral(":/recorder/rec_on.xpm")));
    c.elapsed = make.label(ID_ELAPSED, "00:00:00", QRect(392, 458, 116, 20));
    c.elapsed->setAlignment(Qt::AlignCenter);
}

// Two rows under the groups, with the check boxes at the left; the caption field stands beside the
// box that turns the caption on.
void add_overlay_options(ControlMaker& make, DialogControls& c) {
    c.stamp_time = make.check(ID_STAMP_TIME, QVX_TEXT("qvx", "동영상에 현재시각을 표시합니다."),
                              QRect(4, 516, 250, 20));
    c.flip = make.check(ID_FLIP, QVX_TEXT("qvx", "이미지 상하 뒤집기"), QRect(260, 516, 248, 20));
    c.caption_on = make.check(ID_CAPTION_ON, QVX_TEXT("qvx", "동영상에 사용자 문구를 삽입합니다."),
                              QRect(4, 538, 250, 20));
    c.caption = make.field(ID_CAPTION, QRect(260, 538, 248, 22));
}

// One row along the bottom: the six held keys, then AF and AWC a little apart.
void add_camera_keys(ControlMaker& make, DialogControls& c) {
    constexpr int ROW_Y = 574;
    constexpr int KEY_WIDTH = 60;
    constexpr int KEY_HEIGHT = 30;
    constexpr int STEP = 63;
    // Ties each key to the member that receives its pointer, so the order of the table alone sets
    // the order on screen.
    struct Key {
        QPushButton** slot;
        int id;
        std::string_view text;
    };
    const Key held[] = {{&c.tele, ID_TELE, "Tele"},
                        {&c.wide, ID_WIDE, "Wide"},
                        {&c.focus_far, ID_FAR, "Far"},
                        {&c.focus_near, ID_NEAR, "Near"},
                        {&c.bright_plus, ID_BRIGHT_PLUS, "Brt. +"},
                        {&c.bright_minus, ID_BRIGHT_MINUS, "Brt. -"}};
    // The six keys start at 4, 67, 130, 193, 256 and 319, with 3 pixels between neighbours. The
    // loop leaves x at 382, so AF stands at 386 and AWC at 449.
    int x = 4;
    for (const Key& k : held) {
        *k.slot = make.button(k.id, k.text, QRect(x, ROW_Y, KEY_WIDTH, KEY_HEIGHT));
        x += STEP;
    }
    c.af = make.button(ID_AF, "AF", QRect(x + 4, ROW_Y, KEY_WIDTH, KEY_HEIGHT));
    c.awc = make.button(ID_AWC, "AWC", QRect(x + 4 + STEP, ROW_Y, KEY_WIDTH, KEY_HEIGHT));
}

// Kept hidden for the program's whole life: every recording runs at 20 frames a second, and the
// low-quality codec cannot be chosen.
void add_hidden_controls(ControlMaker& make, DialogControls& c) {
    c.frame_rate = make.field(ID_FRAME_RATE, QRect(0, 0, 40, 20));
    c.frame_rate->hide();
    // The two labels get no member in DialogControls; they can be reached only by their object
    // names.
    make.label(ID_FRAME_RATE_LABEL, QVX_TEXT("qvx", "프레임 속도 : "), QRect(0, 0, 80, 20))->hide();
    make.label(ID_FRAME_RATE_UNIT, "frame/sec (5~20)", QRect(0, 0, 100, 20))->hide();
    // Needs the button that add_codec_groups made. Hidden, it still belongs to the video group, so
    // checking it from code would clear the other two.
    c.video_low->hide();
}

}  // namespace

// The returned struct holds plain pointers. The dialog deletes the controls, so the pointers must
// not be used after it is gone.
DialogControls build_dialog_controls(QDialog& dialog) {
    set_up_window(dialog);
    ControlMaker make(dialog);
    DialogControls c;
    add_picture(make, c);
    add_time_group(make, c);
    add_codec_groups(make, c);
    add_recording_keys(make, c);
    add_overlay_options(make, c);
    add_camera_keys(make, c);
    add_hidden_controls(make, c);
    return c;
}

}  // namespace qvx::recorder
