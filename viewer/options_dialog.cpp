#include "viewer/options_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvx::viewer {

OptionsDialog::OptionsDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("options_dialog");
    setWindowTitle("Option Dialog");
    auto* layout = new QVBoxLayout(this);
    auto* folder_group = new QGroupBox(" 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)", this);
    auto* folder_layout = new QVBoxLayout(folder_group);
    folder_ = new QLabel("Static", folder_group);
    change_ = new QPushButton("변경", folder_group);
    folder_layout->addWidget(folder_);
    folder_layout->addWidget(change_);
    layout->addWidget(folder_group);
    auto* delay_group = new QGroupBox(" 미니바 자동 숨김 시간 ", this);
    auto* delay_layout = new QVBoxLayout(delay_group);
    delay_layout->addWidget(new QLabel("초", delay_group));
    delay_layout->addWidget(new QLabel("(0 초 = 항상 보임)", delay_group));
    layout->addWidget(delay_group);
    layout->addWidget(new QCheckBox("항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)", this));
    layout->addWidget(new QLabel("(USB2.0이상 권장)", this));
    safe_mode_ = new QCheckBox("안전모드 (저사양 그래픽카드에서 사용)", this);
    layout->addWidget(safe_mode_);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    layout->addWidget(ok);
    layout->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

void OptionsDialog::set_full_speed() {
    folder_->setEnabled(false);
    change_->setEnabled(false);
    safe_mode_->setEnabled(false);
}

}  // namespace qvx::viewer
