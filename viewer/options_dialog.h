#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "platform/user_text.h"
#include "viewer/path_label.h"
#include "viewer/settings_store.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace qvx::viewer {

// Controls of the options dialog.
inline constexpr int OPTIONS_FOLDER_GROUP = 2159;
inline constexpr int OPTIONS_FOLDER = 2154;
inline constexpr int OPTIONS_CHANGE = 2155;
inline constexpr int OPTIONS_DELAY_GROUP = 2160;
inline constexpr int OPTIONS_DELAY_SLIDER = 2157;
inline constexpr int OPTIONS_SECONDS = 2158;
inline constexpr int OPTIONS_SECONDS_UNIT = 2161;
inline constexpr int OPTIONS_DISABLE_NOTE = 2163;
inline constexpr int OPTIONS_ALWAYS_FULL = 2156;
inline constexpr int OPTIONS_USB_NOTE = 2162;
inline constexpr int OPTIONS_SAFE_MODE = 2164;
inline constexpr int OPTIONS_OK = 1;
inline constexpr int OPTIONS_CANCEL = 2;

inline constexpr std::string_view OPTIONS_TITLE = "Option Dialog";
inline constexpr std::string_view FOLDER_BROWSER_TITLE =
    QVX_TEXT("qvx", "빠른 저장(Q-Save) 폴더를 고르세요...");
inline constexpr std::string_view CAPTION_AWN000020 = "(AWN000020)";
// The two texts differ only in their trailing blanks.
inline constexpr std::string_view TEXT_STORE_CREATE_FAILED = "Registry Open Error!  ";
inline constexpr std::string_view TEXT_STORE_WRITE_FAILED = "Registry Open Error! ";

// The options dialog ("Option Dialog") over the settings store. Creating it opens the store (and
// creates it on the first run) and loads the program's copies of the settings; every time it
// becomes visible it shows the stored folder, delay and full-resolution switch again. OK stores
// the four settings and hides it; Cancel only hides it. Window thread only.
class OptionsDialog : public QDialog {
    Q_OBJECT
  public:
    struct Hooks {
        // OK stored these settings. The delay and safe mode are the program's copies from now
        // on; the full-resolution switch waits for the next start.
        std::function<void(const ViewerSettings&)> stored;
        // Shows a warning box; empty: a QMessageBox owned by the dialog.
        std::function<void(const std::string& caption, const std::string& text)> warn;
        // The folder browser of Change...: returns the chosen folder, or an empty text when none
        // was chosen; empty: a directories-only QFileDialog owned by the dialog.
        std::function<QString(QWidget* owner, const QString& title, const QString& shown)>
            choose_folder;
    };

    OptionsDialog(QWidget* owner, Hooks hooks);

    // The settings loaded when the dialog was created: the program's copies at start.
    const ViewerSettings& loaded() const { return loaded_; }
    // Each control by its number.
    QWidget* control(int id) const;
    // The start of the program puts these texts over the template's English ones.
    void set_korean_texts();
    // USB 1.1: the folder, Change... and Safe Mode go off.
    void set_full_speed();

  protected:
    void showEvent(QShowEvent* event) override;
    // Escape and the window's close button are Cancel.
    void reject() override;

  private:
    void build();
    void show_stored(const ViewerSettings& stored);
    void show_delay(std::uint32_t delay_ms);
    void change_folder();
    void ok();
    void warn(std::string_view text);

    Hooks hooks_;
    ViewerSettings loaded_;
    PathLabel* folder_ = nullptr;
    QPushButton* change_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* seconds_ = nullptr;
    QCheckBox* always_full_ = nullptr;
    QCheckBox* safe_mode_ = nullptr;
    // The seconds field's number: what OK stores (times 1000), also beyond the slider's end.
    std::uint32_t shown_seconds_ = 0;
};

}  // namespace qvx::viewer
