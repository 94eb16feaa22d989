#pragma once

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qvx::recorder {

class PictureView;

// The controls of the recorder's dialog, made at their places with their ids and texts, and
// owned by the dialog (Qt parent). Nothing here is connected to a handler yet.
struct DialogControls {
    PictureView* picture = nullptr;

    // " Time ": the time limit and the size estimate.
    QCheckBox* time_limit = nullptr;
    QLineEdit* minutes = nullptr;
    QLabel* estimate = nullptr;

    // " Video " and " Audio ": the codec choices.
    QRadioButton* video_none = nullptr;
    QRadioButton* video_xvid = nullptr;
    QRadioButton* video_low = nullptr;
    QRadioButton* audio_none = nullptr;
    QRadioButton* audio_adpcm = nullptr;

    // Capture, stop, exit and what shows a recording.
    QPushButton* capture = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* exit = nullptr;
    QLabel* rec_off = nullptr;
    QLabel* rec_on = nullptr;
    QLabel* elapsed = nullptr;

    // What is written over the picture.
    QCheckBox* stamp_time = nullptr;
    QCheckBox* flip = nullptr;
    QCheckBox* caption_on = nullptr;
    QLineEdit* caption = nullptr;

    // The camera keys: six held keys, two clicked ones.
    QPushButton* tele = nullptr;
    QPushButton* wide = nullptr;
    QPushButton* focus_far = nullptr;
    QPushButton* focus_near = nullptr;
    QPushButton* bright_plus = nullptr;
    QPushButton* bright_minus = nullptr;
    QPushButton* af = nullptr;
    QPushButton* awc = nullptr;

    // The frame-rate field, hidden for the program's whole life.
    QLineEdit* frame_rate = nullptr;
};

// Gives `dialog` its caption, font and size and makes every control on it.
DialogControls build_dialog_controls(QDialog& dialog);

}  // namespace qvx::recorder
