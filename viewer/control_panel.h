#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>

#include "viewer/front_profile.h"
#include "viewer/skin_button.h"

namespace qvx::viewer {

class Viewer;

// The control panel: a tool window of 245 x 524 beside the main window with every camera key,
// the indicator strips, the number-key prompts and the still-picture keys, and the Size key
// where the front's profile has it.
class ControlPanel : public QWidget {
    Q_OBJECT
  public:
    ControlPanel(QWidget* owner, Viewer& viewer, const FrontProfile& profile);

    SkinButton* key(int control) const;
    SkinPicture* picture(int control) const;
    void set_enabled(int control, bool enable);
    // Enables the key only while the camera's memory functions are on (`memory_functions_off`
    // is not 1); a disabling always happens.
    void set_memory_key_enabled(int control, bool enable);
    void show_picture(int control, bool show);
    // The number-key prompt: `timeout` starts timer 2 (5 s), after which the mode ends.
    void begin_key_mode(bool timeout);
    void end_key_mode();
    // Number key 1 to 8 pressed: the mode's word, then the mode ends.
    void number_key(int number);
    bool timer2_active() const { return timer2_.isActive(); }
    // What enable_camera_keys does on this panel (steps 1 to 4 for the panel's keys).
    void enable_camera_keys(bool enable, bool image_processing_visible);
    // The status display: the panel follows the polled state words.
    void apply_status(std::uint32_t camera_state, std::uint32_t image_state);

    static constexpr std::uint32_t KEY_MODE_MS = 5000;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    SkinButton* add_key(int control, const Faces& faces, QRect place);
    SkinPicture* add_picture(int control, const QString& face, QRect place);
    void start_key_mode(std::uint8_t mode);
    bool memory_off() const;
    void set_optics_keys(bool enable);
    void add_size_key();

    Viewer& viewer_;
    QWidget* client_;
    std::map<int, SkinButton*> keys_;
    std::map<int, SkinPicture*> pictures_;
    QTimer timer2_;
};

}  // namespace qvx::viewer
