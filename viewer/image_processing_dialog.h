#pragma once

#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QDialog>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

#include "pipeline/effect_settings.h"

class QCheckBox;
class QLabel;
class QSlider;

namespace qvx::viewer {

// Controls of the image processing dialog (numbered within this window).
inline constexpr int DIP_BACKGROUND = 2127;
inline constexpr int DIP_CLOSE = 2;
inline constexpr int DIP_RESET = 2144;
inline constexpr int DIP_NORMAL = 2129;
inline constexpr int DIP_BW = 2128;
inline constexpr int DIP_HISTOGRAM = 2131;
inline constexpr int DIP_NEGATIVE = 2130;
inline constexpr int DIP_BINARIZE = 2132;
inline constexpr int DIP_THRESHOLD_SLIDER = 2133;
inline constexpr int DIP_THRESHOLD_NUMBER = 2145;
inline constexpr int DIP_EDGE = 2137;
inline constexpr int DIP_ROTATE = 2139;
inline constexpr int DIP_ROTATION_SLIDER = 2140;
inline constexpr int DIP_ROTATION_NUMBER = 2141;
inline constexpr int DIP_EMBOSS = 2138;
inline constexpr int DIP_SHARPNESS = 2142;
inline constexpr int DIP_SHARPNESS_SLIDER = 2143;
inline constexpr int DIP_SHARPNESS_NUMBER = 2146;
// The Stretching key and two spare sliders: created disabled below the visible area and never
// enabled.
inline constexpr int DIP_STRETCHING = 2134;
inline constexpr int DIP_SPARE_SLIDER_LOW = 2135;
inline constexpr int DIP_SPARE_SLIDER_HIGH = 2136;

// The dialog's background picture and the strip along its top by which it is dragged.
inline constexpr int DIP_BACKGROUND_FACE = 373;
inline constexpr int DIP_DRAG_STRIP = 18;
// Static controls (numbers, check box, sliders) stand on this solid colour.
inline constexpr QRgb DIP_STATIC_COLOUR = 0xFFEEEEEE;  // RGB(238, 238, 238)

// Resource numbers of a dialog key's faces; latched 0: the key never latches.
struct LatchFaces {
    int up = 0;
    int latched = 0;
    int pressed = 0;
};

// An owner-drawn key of the dialog: its pressed face while it is down, else its latched face
// while the dialog names it the latched key, else its up face. It has no disabled or focused face.
class LatchingKey : public QAbstractButton {
    Q_OBJECT
  public:
    LatchingKey(QWidget* parent, int control_id, const LatchFaces& faces,
                std::function<bool()> latched_now);
    int control_id() const { return control_id_; }
    // The face the key paints in its present state.
    int current_face() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int control_id_;
    LatchFaces faces_;
    std::function<bool()> latched_now_;
};

// One effect key of the dialog and what choosing it does (defined with the dialog).
struct DipEffectChoice;

// The image processing tool window: 400 x 106, directly below the main window's normal place.
// It picks the live view's effect by writing `effects` (its only writer; the render threads read
// each field per frame, so every change shows on the next frame). Window thread only.
//
// The latch only chooses a face: an effect key latches when it is drawn pressed, whether or not
// the click completes; Normal and Reset clear the latch; X leaves it.
class ImageProcessingDialog : public QDialog {
    Q_OBJECT
  public:
    ImageProcessingDialog(QWidget* owner, QSize screen, pipeline::EffectSettings& effects);
    // Called after X has hidden the dialog.
    void on_closed(std::function<void()> closed) { closed_ = std::move(closed); }

    // The control `id` of the table, or null.
    QWidget* control(int id) const;
    LatchingKey* key(int id) const;
    QSlider* slider(int id) const;
    QLabel* number(int id) const;
    QCheckBox* histogram_box() const { return histogram_box_; }
    // The latched effect key (0: none).
    int latched_key() const { return latched_; }

    // X, Esc and a close request of the desktop all hide the dialog by the close key's rules.
    void reject() override;

  private:
    LatchingKey* add_key(int id, const LatchFaces& faces, QRect place);
    QSlider* add_slider(int id, QRect place, int minimum, int maximum, int position);
    QLabel* add_number(int id, QRect place, int value);
    void make_static(QWidget* widget) const;

    void key_pressed(int id);
    void choose_effect(const DipEffectChoice& choice);
    void reset();
    void histogram_clicked(bool checked);
    void show_only_slider(int id);
    void threshold_scrolled(int position);
    void rotation_scrolled(int position);
    void sharpness_scrolled(int position);
    void close_key();

    pipeline::EffectSettings& effects_;
    std::function<void()> closed_;
    const QBrush static_brush_{QColor::fromRgb(DIP_STATIC_COLOUR)};
    int latched_ = 0;
    std::vector<LatchingKey*> keys_;
    QSlider* threshold_slider_ = nullptr;
    QSlider* rotation_slider_ = nullptr;
    QSlider* sharpness_slider_ = nullptr;
    QLabel* threshold_number_ = nullptr;
    QLabel* rotation_number_ = nullptr;
    QLabel* sharpness_number_ = nullptr;
    QCheckBox* histogram_box_ = nullptr;
};

}  // namespace qvx::viewer
