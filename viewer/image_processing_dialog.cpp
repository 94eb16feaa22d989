/*
 * Shows the effect keys, sliders and histogram box, and writes each choice straight into the
 * shared EffectSettings, so there is no apply step. A key acts in two stages: its press moves the
 * latch through key_pressed, and the completed click runs choose_effect, reset or close_key.
 * EFFECT_CHOICES ties each effect key to its mode, its slider and its treatment of the histogram
 * box. The fields are atomics accessed with relaxed order, so each value stands alone and a reader
 * may see a new mode before a new slider value.
 */
#include "viewer/image_processing_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <array>
#include <utility>

#include "viewer/key_tips.h"
#include "viewer/skin.h"
#include "viewer/skin_button.h"
#include "viewer/window_drag.h"

namespace qvx::viewer {

using pipeline::EFFECT_HISTOGRAM_BIT;

LatchingKey::LatchingKey(QWidget* parent, int control_id, const LatchFaces& faces,
                         std::function<bool()> latched_now)
    : QAbstractButton(parent),
      control_id_(control_id),
      faces_(faces),
      latched_now_(std::move(latched_now)) {
    setObjectName(QString("key_%1").arg(control_id));
    setFocusPolicy(Qt::StrongFocus);
}

// Pressed goes before latched, and latched before up. A latched face of 0 means that the key has
// none, and the function is tested since it may be empty.
int LatchingKey::current_face() const {
    if (isDown()) return faces_.pressed;
    if (faces_.latched != 0 && latched_now_ && latched_now_()) return faces_.latched;
    return faces_.up;
}

void LatchingKey::paintEvent(QPaintEvent*) {
    const int face = current_face();
    // Face 0 stands for no picture, so nothing is painted.
    if (face == 0) return;
    QPainter painter(this);
    painter.drawPixmap(rect(), Skin::face(face));
}

// One row of the effect table: all that choose_effect needs to go from a key to the mode, the
// histogram box and the slider.
struct DipEffectChoice {
    int key;
    LatchFaces faces;
    QRect place;
    std::uint8_t mode;
    // Normal and B/W: the histogram box stays usable and the mode keeps its graph bit. Any other
    // effect unchecks and disables the box, as the graph goes only with those two.
    bool keeps_histogram;
    // Shown, enabled and focused afterwards (0: all sliders hidden).
    int slider;
};

namespace {

// No slider has this number, so slider() gives nullptr for it and show_only_slider hides all
// three.
constexpr int NO_SLIDER = 0;

// Normal latches nothing: it has no latched face, and pressing it clears the latch.
constexpr std::array<DipEffectChoice, 8> EFFECT_CHOICES{{
    {DIP_NORMAL, {374, 0, 375}, {10, 28, 90, 15}, pipeline::EFFECT_NORMAL, true, NO_SLIDER},
    {DIP_BW, {379, 381, 377}, {10, 49, 90, 15}, pipeline::EFFECT_BW, true, NO_SLIDER},
    {DIP_NEGATIVE, {378, 380, 376}, {106, 28, 90, 15}, pipeline::EFFECT_NEGATIVE, false, NO_SLIDER},
    {DIP_BINARIZE,
     {382, 383, 384},
     {106, 49, 90, 15},
     pipeline::EFFECT_BINARIZE,
     false,
     DIP_THRESHOLD_SLIDER},
    {DIP_EDGE, {385, 386, 387}, {202, 28, 90, 15}, pipeline::EFFECT_EDGE, false, NO_SLIDER},
    {DIP_ROTATE,
     {394, 395, 396},
     {202, 49, 90, 15},
     pipeline::EFFECT_ROTATE,
     false,
     DIP_ROTATION_SLIDER},
    {DIP_EMBOSS, {390, 391, 392}, {298, 28, 90, 15}, pipeline::EFFECT_EMBOSS, false, NO_SLIDER},
    {DIP_SHARPNESS,
     {393, 388, 389},
     {298, 49, 90, 15},
     pipeline::EFFECT_SHARPNESS,
     false,
     DIP_SHARPNESS_SLIDER},
}};

// Close and Reset have no latched face, so neither stays lit after it is let go.
constexpr LatchFaces CLOSE_FACES{399, 0, 400};
constexpr LatchFaces RESET_FACES{397, 0, 398};

// The whole range fits in eight bits, as threshold_scrolled stores the position in a byte.
constexpr int THRESHOLD_MIN = 16;
constexpr int THRESHOLD_MAX = 251;
constexpr int ROTATION_MIN = 0;
constexpr int ROTATION_MAX = 360;
constexpr int SHARPNESS_MIN = 0;
constexpr int SHARPNESS_MAX = 16;
// The rotation field holds the angle plus this; the number shows the angle itself.
constexpr int ROTATION_ZERO = pipeline::EFFECT_INITIAL_ROTATION;

QString signed_number(int value) {
    return QString::number(value);
}

}  // namespace

ImageProcessingDialog::ImageProcessingDialog(QWidget* owner, QSize screen,
                                             pipeline::EffectSettings& effects)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint), effects_(effects) {
    setObjectName("image_processing_dialog");
    setWindowTitle("Image Processing");
    setModal(false);
    // Centres a block of 847 x 630 on the screen and puts the dialog 524 below its top. On 1920 x
    // 1080 that gives x = 1073 / 2 = 536 and y = 225 + 524 = 749.
    setGeometry((screen.width() - 847) / 2, (screen.height() - 630) / 2 + 524, 400, 106);

    // The background lets presses through to the dialog, so that its top strip drags it.
    auto* background = new SkinPicture(this, DIP_BACKGROUND, QString::number(DIP_BACKGROUND_FACE));
    background->setGeometry(0, 0, 400, 106);
    background->setAttribute(Qt::WA_TransparentForMouseEvents);

    add_key(DIP_CLOSE, CLOSE_FACES, {382, 1, 14, 16});
    add_key(DIP_RESET, RESET_FACES, {340, 3, 38, 13});
    for (const DipEffectChoice& choice : EFFECT_CHOICES) {
        LatchingKey* key = add_key(choice.key, choice.faces, choice.place);
        // Capturing the row by reference is sound because the table has static storage and
        // outlives the dialog.
        connect(key, &QAbstractButton::clicked, this, [this, &choice] { choose_effect(choice); });
    }
    connect(key(DIP_CLOSE), &QAbstractButton::clicked, this, [this] { close_key(); });
    connect(key(DIP_RESET), &QAbstractButton::clicked, this, [this] { reset(); });

    histogram_box_ = new QCheckBox(this);
    histogram_box_->setObjectName(QString("check_%1").arg(DIP_HISTOGRAM));
    histogram_box_->setGeometry(14, 76, 15, 15);
    make_static(histogram_box_);
    connect(histogram_box_, &QCheckBox::clicked, this,
            [this](bool checked) { histogram_clicked(checked); });

    threshold_slider_ =
        add_slider(DIP_THRESHOLD_SLIDER, {106, 68, 90, 18}, THRESHOLD_MIN, THRESHOLD_MAX,
                   effects_.threshold.load(std::memory_order_relaxed));
    rotation_slider_ = add_slider(DIP_ROTATION_SLIDER, {202, 68, 90, 18}, ROTATION_MIN,
                                  ROTATION_MAX, ROTATION_ZERO);
    sharpness_slider_ =
        add_slider(DIP_SHARPNESS_SLIDER, {298, 68, 90, 18}, SHARPNESS_MIN, SHARPNESS_MAX,
                   effects_.sharpness.load(std::memory_order_relaxed));
    // Connected only after the sliders have their first positions, so that setting those does not
    // write back into the settings.
    connect(threshold_slider_, &QSlider::valueChanged, this,
            [this](int p) { threshold_scrolled(p); });
    connect(rotation_slider_, &QSlider::valueChanged, this,
            [this](int p) { rotation_scrolled(p); });
    connect(sharpness_slider_, &QSlider::valueChanged, this,
            [this](int p) { sharpness_scrolled(p); });

    // The number is the stored rotation less the offset; threshold and sharpness are shown as
    // stored.
    rotation_number_ =
        add_number(DIP_ROTATION_NUMBER, {254, 87, 25, 15},
                   effects_.rotation.load(std::memory_order_relaxed) - ROTATION_ZERO);
    threshold_number_ = add_number(DIP_THRESHOLD_NUMBER, {157, 87, 25, 15},
                                   effects_.threshold.load(std::memory_order_relaxed));
    sharpness_number_ = add_number(DIP_SHARPNESS_NUMBER, {350, 87, 25, 15},
                                   effects_.sharpness.load(std::memory_order_relaxed));
    show_only_slider(NO_SLIDER);

    // Never usable and out of sight.
    auto* stretching = new QPushButton("Stretching", this);
    // The dialog is 106 high, so y = 130 puts this key and the two spare sliders below its edge.
    // They can still be found through control().
    stretching->setObjectName(QString("key_%1").arg(DIP_STRETCHING));
    stretching->setGeometry(10, 130, 90, 15);
    stretching->setAutoDefault(false);
    stretching->setEnabled(false);
    for (const auto& [id, x] :
         {std::pair{DIP_SPARE_SLIDER_LOW, 106}, std::pair{DIP_SPARE_SLIDER_HIGH, 202}}) {
        auto* spare = new QSlider(Qt::Horizontal, this);
        spare->setObjectName(QString("slider_%1").arg(id));
        spare->setGeometry(x, 130, 90, 18);
        spare->setEnabled(false);
    }

    new WindowDrag(this, this, DIP_DRAG_STRIP);
}

// The key keeps no latch of its own: it asks whether latched_ holds its number. One variable for
// the whole dialog means that at most one key can be latched.
LatchingKey* ImageProcessingDialog::add_key(int id, const LatchFaces& faces, QRect place) {
    auto* key = new LatchingKey(this, id, faces, [this, id] { return latched_ == id; });
    key->setGeometry(place);
    describe_key(*key, KeyWindow::IMAGE_PROCESSING, id);
    connect(key, &QAbstractButton::pressed, this, [this, id] { key_pressed(id); });
    keys_.push_back(key);
    return key;
}

QSlider* ImageProcessingDialog::add_slider(int id, QRect place, int minimum, int maximum,
                                           int position) {
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QString("slider_%1").arg(id));
    slider->setGeometry(place);
    slider->setRange(minimum, maximum);
    // The steps of the desktop's own trackbar: one per arrow key, a fifth of the range per page.
    slider->setSingleStep(1);
    // Whole-number division: 235 / 5 = 47 for the threshold, 360 / 5 = 72 for the rotation and 16
    // / 5 = 3 for the sharpness.
    slider->setPageStep((maximum - minimum) / 5);
    // Has to follow setRange, because QSlider clamps a value to the range in force.
    slider->setValue(position);
    make_static(slider);
    return slider;
}

QLabel* ImageProcessingDialog::add_number(int id, QRect place, int value) {
    auto* number = new QLabel(signed_number(value), this);
    number->setObjectName(QString("number_%1").arg(id));
    number->setGeometry(place);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    number->setTextInteractionFlags(Qt::NoTextInteraction);
    make_static(number);
    return number;
}

// Gives box, sliders and numbers the same plain background. Without the automatic fill the Window
// brush would not be painted behind them.
void ImageProcessingDialog::make_static(QWidget* widget) const {
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::Window, static_brush_);
    palette.setBrush(QPalette::Base, static_brush_);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QWidget* ImageProcessingDialog::control(int id) const {
    if (id == DIP_HISTOGRAM) return histogram_box_;
    if (LatchingKey* k = key(id)) return k;
    if (QSlider* s = slider(id)) return s;
    if (QLabel* n = number(id)) return n;
    // The rest are in no member or list and are found by object name, prefix and number together.
    // The Stretching key, for one, is missing from keys_ but answers to "key_" with its number.
    for (const char* prefix : {"picture_", "key_", "slider_"}) {
        if (auto* widget = findChild<QWidget*>(QString("%1%2").arg(prefix).arg(id),
                                               Qt::FindDirectChildrenOnly)) {
            return widget;
        }
    }
    return nullptr;
}

LatchingKey* ImageProcessingDialog::key(int id) const {
    for (LatchingKey* k : keys_) {
        if (k->control_id() == id) return k;
    }
    return nullptr;
}

QSlider* ImageProcessingDialog::slider(int id) const {
    switch (id) {
        case DIP_THRESHOLD_SLIDER:
            return threshold_slider_;
        case DIP_ROTATION_SLIDER:
            return rotation_slider_;
        case DIP_SHARPNESS_SLIDER:
            return sharpness_slider_;
        default:
            return nullptr;
    }
}

QLabel* ImageProcessingDialog::number(int id) const {
    switch (id) {
        case DIP_THRESHOLD_NUMBER:
            return threshold_number_;
        case DIP_ROTATION_NUMBER:
            return rotation_number_;
        case DIP_SHARPNESS_NUMBER:
            return sharpness_number_;
        default:
            return nullptr;
    }
}

void ImageProcessingDialog::key_pressed(int id) {
    // The latch follows the key drawn pressed, before and whether or not its click completes.
    if (id == DIP_CLOSE) return;
    if (id == DIP_NORMAL || id == DIP_RESET) {
        latched_ = 0;
    } else {
        latched_ = id;
    }
    // All keys are redrawn, as the one that has just lost the latch must change its face too.
    for (LatchingKey* k : keys_) k->update();
}

// Builds the new mode from the table row and stores it once, so a reader never sees the effect
// without the graph bit that belongs to it.
void ImageProcessingDialog::choose_effect(const DipEffectChoice& choice) {
    std::uint8_t mode = choice.mode;
    if (choice.keeps_histogram) {
        // Carries over only the graph bit: going from B/W with the graph to Normal gives
        // EFFECT_NORMAL with the same bit set.
        mode |= effects_.mode.load(std::memory_order_relaxed) & EFFECT_HISTOGRAM_BIT;
        histogram_box_->setEnabled(true);
    } else {
        // Unchecking from code emits no clicked signal, so histogram_clicked does not run. The bit
        // goes because the mode stored below is the row's alone.
        histogram_box_->setChecked(false);
        histogram_box_->setEnabled(false);
    }
    effects_.mode.store(mode, std::memory_order_relaxed);
    show_only_slider(choice.slider);
}

// Puts the settings, sliders and numbers back to their initial values and hides the sliders. The
// latch was already cleared by key_pressed when the key went down.
void ImageProcessingDialog::reset() {
    // The box is left alone: a checked box stays checked though the graph bit is now clear.
    effects_.mode.store(pipeline::EFFECT_NORMAL, std::memory_order_relaxed);
    effects_.threshold.store(pipeline::EFFECT_INITIAL_THRESHOLD, std::memory_order_relaxed);
    effects_.rotation.store(pipeline::EFFECT_INITIAL_ROTATION, std::memory_order_relaxed);
    effects_.sharpness.store(pipeline::EFFECT_INITIAL_SHARPNESS, std::memory_order_relaxed);
    {
        // Moving a slider from here is no scroll by the user.
        const QSignalBlocker threshold_quiet(threshold_slider_);
        const QSignalBlocker rotation_quiet(rotation_slider_);
        const QSignalBlocker sharpness_quiet(sharpness_slider_);
        threshold_slider_->setValue(pipeline::EFFECT_INITIAL_THRESHOLD);
        rotation_slider_->setValue(pipeline::EFFECT_INITIAL_ROTATION);
        sharpness_slider_->setValue(pipeline::EFFECT_INITIAL_SHARPNESS);
    }
    // With the signals blocked the numbers did not follow the sliders, so they are set by hand.
    // The rotation shows 0, as the initial value and the offset are the same.
    threshold_number_->setText(signed_number(pipeline::EFFECT_INITIAL_THRESHOLD));
    rotation_number_->setText(signed_number(pipeline::EFFECT_INITIAL_ROTATION - ROTATION_ZERO));
    sharpness_number_->setText(signed_number(pipeline::EFFECT_INITIAL_SHARPNESS));
    show_only_slider(NO_SLIDER);
}

// Changes the graph bit alone and leaves the chosen effect in place.
void ImageProcessingDialog::histogram_clicked(bool checked) {
    const std::uint8_t mode = effects_.mode.load(std::memory_order_relaxed);
    effects_.mode.store(checked ? mode | EFFECT_HISTOGRAM_BIT : mode & ~EFFECT_HISTOGRAM_BIT,
                        std::memory_order_relaxed);
}

void ImageProcessingDialog::show_only_slider(int id) {
    for (QSlider* s : {threshold_slider_, rotation_slider_, sharpness_slider_}) {
        // The chosen slider is passed over, so one that is already on show is not hidden and shown
        // again.
        if (slider(id) == s) continue;
        s->hide();
    }
    if (QSlider* chosen = slider(id)) {
        // Enabled before the focus is set, since Qt gives no focus to a disabled widget. With the
        // focus there, the arrow keys move the slider at once.
        chosen->setEnabled(true);
        chosen->show();
        chosen->setFocus(Qt::OtherFocusReason);
    }
}

void ImageProcessingDialog::threshold_scrolled(int position) {
    // Positions from 16 to 251 pass the mask unchanged: 251 & 0xFF is 251.
    const auto threshold = static_cast<std::uint8_t>(position & 0xFF);
    effects_.threshold.store(threshold, std::memory_order_relaxed);
    threshold_number_->setText(signed_number(threshold));
}

// Stores the position with its offset but shows the angle: ROTATION_ZERO + 30 reads 30, and a
// position below ROTATION_ZERO reads negative.
void ImageProcessingDialog::rotation_scrolled(int position) {
    effects_.rotation.store(position, std::memory_order_relaxed);
    rotation_number_->setText(signed_number(position - ROTATION_ZERO));
}

void ImageProcessingDialog::sharpness_scrolled(int position) {
    effects_.sharpness.store(position, std::memory_order_relaxed);
    sharpness_number_->setText(signed_number(position));
}

// Only hides the dialog: the effect and its values stay in force, and the sliders are as they were
// when it is shown again. The callback is optional and runs after the hiding.
void ImageProcessingDialog::close_key() {
    hide();
    if (closed_) closed_();
}

// QDialog calls this for Esc, among others. Going through close_key makes the callback run then
// too, as it does for the Close key.
void ImageProcessingDialog::reject() {
    close_key();
}

}  // namespace qvx::viewer
