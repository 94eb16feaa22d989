#pragma once

#include <functional>

#include <QDialog>

#include "viewer/settings_store.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace qvx::viewer {

// The options dialog ("Option Dialog") over the settings store.
class OptionsDialog : public QDialog {
public:
    explicit OptionsDialog(QWidget* owner);
    // Called after OK has stored the settings.
    void on_stored(std::function<void(const ViewerSettings&)> stored) { stored_ = std::move(stored); }
    // USB 1.1: the folder, Change... and Safe Mode go off.
    void set_full_speed();

private:
    std::function<void(const ViewerSettings&)> stored_;
    QLabel* folder_ = nullptr;
    QPushButton* change_ = nullptr;
    QCheckBox* safe_mode_ = nullptr;
};

}  // namespace qvx::viewer
