/*
 * Lets the user edit the four stored settings and writes them back on OK. The constructor builds
 * the controls, opens the store and fills them; each later show by the program reads the store
 * again. Controls carry their number in the object name, by which control() and the Korean texts
 * find them. The delay lives in shown_seconds_, which both the slider's signal and show_delay
 * write and ok() reads.
 */
#include "viewer/options_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/program_language.h"
#include "platform/user_text.h"

namespace qvx::viewer {

namespace {

// Limits the slider only; a stored delay may be longer and is kept.
constexpr std::uint32_t MAX_DELAY_SECONDS = 30;

// A text of the program, in the program's language.
QString qtext(std::string_view text) {
    return desktop::shown_text(text);
}

// For example, 2157 gives "control_2157". control() searches for the same name, so both must use
// this function.
QString control_name(int id) {
    return QString("control_%1").arg(id);
}

// Returns the widget it was given, type included, so that a control can be created, numbered and
// placed in one expression.
template <class Widget>
Widget* named(Widget* widget, int id) {
    widget->setObjectName(control_name(id));
    return widget;
}

struct ControlText {
    int id;
    std::string_view text;
};

// What the start of the program writes over the template (the seconds' field, the folder and
// the OK and Cancel keys keep theirs).
constexpr ControlText KOREAN_TEXTS[] = {
    {OPTIONS_FOLDER_GROUP, QVX_TEXT("qvx", " 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)")},
    {OPTIONS_CHANGE, QVX_TEXT("qvx", "변경")},
    {OPTIONS_DELAY_GROUP, QVX_TEXT("qvx", " 미니바 자동 숨김 시간 ")},
    {OPTIONS_SECONDS_UNIT, QVX_TEXT("qvx", "초")},
    {OPTIONS_ALWAYS_FULL,
     QVX_TEXT("qvx", "항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)")},
    {OPTIONS_USB_NOTE, QVX_TEXT("qvx", "(USB2.0이상 권장)")},
    {OPTIONS_DISABLE_NOTE, QVX_TEXT("qvx", "(0 초 = 항상 보임)")},
    {OPTIONS_SAFE_MODE, QVX_TEXT("qvx", "안전모드 (저사양 그래픽카드에서 사용)")},
};

// Check boxes and push buttons are both taken by the QAbstractButton branch. A null control fails
// all three casts and is skipped, as is a widget of another kind.
void set_control_text(QWidget* control, const QString& text) {
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    }
}

}  // namespace

OptionsDialog::OptionsDialog(QWidget* owner, Hooks hooks)
    : QDialog(owner), hooks_(std::move(hooks)) {
    setObjectName("options_dialog");
    setWindowTitle(qtext(OPTIONS_TITLE));
    setFont(QFont("Arial", 9));
    // The controls must exist before show_stored writes to them.
    build();

    // Creation: the store is opened (created on the first run) and the program's copies come
    // from it.
    const StoreOpening opening = open_viewer_settings();
    // The warning does not end the construction: the dialog goes on with whatever settings the
    // opening returned.
    if (!opening.ok) warn(TEXT_STORE_CREATE_FAILED);
    loaded_ = opening.settings;
    show_stored(loaded_);
    // show_stored leaves this box out, so it is filled from the store only here.
    safe_mode_->setChecked(loaded_.safe_mode);
}

void OptionsDialog::build() {
    auto* layout = new QVBoxLayout(this);

    auto* folder_group =
        named(new QGroupBox(" Current Quick Save Folder Path : (USB2.0 Only) ", this),
              OPTIONS_FOLDER_GROUP);
    auto* folder_layout = new QHBoxLayout(folder_group);
    // However long the folder's path, the dialog keeps its width.
    folder_ = named(new PathLabel(folder_group), OPTIONS_FOLDER);
    // A placeholder, like the "30" of the seconds label; the constructor replaces both through
    // show_stored.
    folder_->set_path("Static");
    folder_->setMinimumWidth(260);
    change_ = named(new QPushButton("Change...", folder_group), OPTIONS_CHANGE);
    // Push buttons in a QDialog are auto-default, so Enter would press this one while it had the
    // focus; switched off, Enter stays with OK.
    change_->setAutoDefault(false);
    folder_layout->addWidget(folder_, 1);
    folder_layout->addWidget(change_);
    layout->addWidget(folder_group);

    auto* delay_group =
        named(new QGroupBox(" Auto-Hide Mini Control Delay  ", this), OPTIONS_DELAY_GROUP);
    auto* delay_layout = new QGridLayout(delay_group);
    slider_ = named(new QSlider(Qt::Horizontal, delay_group), OPTIONS_DELAY_SLIDER);
    slider_->setRange(0, static_cast<int>(MAX_DELAY_SECONDS));
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    seconds_ = named(new QLabel("30", delay_group), OPTIONS_SECONDS);
    delay_layout->addWidget(slider_, 0, 0);
    delay_layout->addWidget(seconds_, 0, 1);
    delay_layout->addWidget(named(new QLabel("Sec.", delay_group), OPTIONS_SECONDS_UNIT), 0, 2);
    delay_layout->addWidget(
        named(new QLabel("(0 Sec = Disable)", delay_group), OPTIONS_DISABLE_NOTE), 1, 0, 1, 3);
    layout->addWidget(delay_group);
    // Runs only when the position really changes. From a stored delay of 45 s, shown with the
    // slider at 30, a step down to 29 makes 29 the number that OK stores.
    connect(slider_, &QSlider::valueChanged, seconds_, [this](int position) {
        shown_seconds_ = static_cast<std::uint32_t>(position);
        seconds_->setText(QString::number(shown_seconds_));
    });

    always_full_ =
        named(new QCheckBox(" Always &Full Resolution Save / Print  ( requires Restart ) ", this),
              OPTIONS_ALWAYS_FULL);
    layout->addWidget(always_full_);
    layout->addWidget(named(new QLabel("(USB 2.0 Recommanded)", this), OPTIONS_USB_NOTE));
    safe_mode_ = named(new QCheckBox("Safe Mode (Low-end PC / DVMT type Graphic Card)", this),
                       OPTIONS_SAFE_MODE);
    layout->addWidget(safe_mode_);

    auto* keys = new QHBoxLayout;
    auto* ok_key = named(new QPushButton("OK", this), OPTIONS_OK);
    auto* cancel_key = named(new QPushButton("Cancel", this), OPTIONS_CANCEL);
    ok_key->setDefault(true);
    keys->addStretch(1);
    keys->addWidget(ok_key);
    keys->addWidget(cancel_key);
    layout->addLayout(keys);

    connect(change_, &QPushButton::clicked, this, [this] { change_folder(); });
    connect(ok_key, &QPushButton::clicked, this, [this] { ok(); });
    connect(cancel_key, &QPushButton::clicked, this, [this] { reject(); });
}

// The search is recursive, so controls inside the group boxes are found too; an unknown number
// gives null.
QWidget* OptionsDialog::control(int id) const {
    return findChild<QWidget*>(control_name(id));
}

void OptionsDialog::set_korean_texts() {
    for (const ControlText& entry : KOREAN_TEXTS)
        set_control_text(control(entry.id), qtext(entry.text));
}

// Nothing in this class enables these controls again. The delay and the full-resolution switch
// stay usable.
void OptionsDialog::set_full_speed() {
    folder_->setEnabled(false);
    change_->setEnabled(false);
    safe_mode_->setEnabled(false);
}

// A spontaneous show comes from the window system, such as a restore after minimising; reading the
// store then would throw away edits not yet confirmed.
void OptionsDialog::showEvent(QShowEvent* event) {
    // Another program run may have changed the store; the safe-mode box keeps its state.
    if (!event->spontaneous()) show_stored(load_viewer_settings());
    QDialog::showEvent(event);
}

// QDialog::reject is not called, so no rejected or finished signal is sent. Edits stay in the
// controls until the next show overwrites them, except for the safe-mode box.
void OptionsDialog::reject() {
    hide();
}

void OptionsDialog::show_stored(const ViewerSettings& stored) {
    folder_->set_path(QString::fromStdString(stored.quick_cap));
    show_delay(stored.delay_time_ms);
    always_full_->setChecked(stored.always_full);
}

// Whole seconds only: 4500 ms is shown as 4, and OK then stores 4000.
void OptionsDialog::show_delay(std::uint32_t delay_ms) {
    // A delay beyond the slider's 30 s puts the slider at its end and keeps its own seconds.
    const std::uint32_t seconds = delay_ms / 1000;
    // The order matters. For 45000 ms the slider goes to 30 and its signal may write 30 into
    // shown_seconds_, so the true 45 is set afterwards. Taking the minimum before the cast keeps a
    // huge delay from turning negative.
    slider_->setValue(static_cast<int>(std::min<std::uint32_t>(seconds, MAX_DELAY_SECONDS)));
    // setValue is silent when the position does not change.
    shown_seconds_ = seconds;
    seconds_->setText(QString::number(shown_seconds_));
}

void OptionsDialog::change_folder() {
    const QString title = qtext(FOLDER_BROWSER_TITLE);
    const QString chosen = hooks_.choose_folder
                               ? hooks_.choose_folder(this, title, folder_->text())
                               : QFileDialog::getExistingDirectory(this, title, folder_->text(),
                                                                   QFileDialog::ShowDirsOnly);
    // An empty result means no choice, and the shown folder stays. A new folder reaches the store
    // only with OK.
    if (!chosen.isEmpty()) folder_->set_path(chosen);
}

void OptionsDialog::ok() {
    ViewerSettings chosen;
    chosen.quick_cap = folder_->text().toStdString();
    // Taken from shown_seconds_ and not from the slider, so an untouched 45 s goes back as 45000.
    // The product fits 32 bits, since the seconds come from the slider or from a 32-bit
    // millisecond value divided by 1000.
    chosen.delay_time_ms = shown_seconds_ * 1000;
    chosen.always_full = always_full_->isChecked();
    chosen.safe_mode = safe_mode_->isChecked();
    // On failure the dialog stays open with its entries, so OK can be tried again, and the stored
    // hook is not called.
    if (!store_viewer_settings(chosen)) {
        warn(TEXT_STORE_WRITE_FAILED);
        return;
    }
    hide();
    // The hook gets the new values directly; loaded_ still holds those from the creation of the
    // dialog.
    if (hooks_.stored) hooks_.stored(chosen);
}

// The hook receives the texts as written in the program, while the box shows them through qtext.
// Without a hook the call returns only when the box was answered, also during construction.
void OptionsDialog::warn(std::string_view text) {
    if (hooks_.warn) {
        hooks_.warn(std::string(CAPTION_AWN000020), std::string(text));
        return;
    }
    QMessageBox box(QMessageBox::Warning, qtext(CAPTION_AWN000020), qtext(text), QMessageBox::Ok,
                    this);
    box.exec();
}

}  // namespace qvx::viewer
