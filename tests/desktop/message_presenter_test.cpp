// The real message box, on the window system the tests run on: what it shows, who owns it, and
// that the auto-close answers it.

#include "desktop/message_presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "support/case_name.h"

namespace qvx::test {
namespace {

// Runs `step` on the box as soon as it is up; answers it after `step` unless step did.
void when_box_is_up(std::function<void(QMessageBox*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(box);
        if (box->isVisible()) box->defaultButton()->click();
    });
    timer->start();
}

struct BoxCase {
    std::string name;
    link::MessageIcon icon;
    QMessageBox::Icon shown;
    bool owned;
};

class RealBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(RealBox, ShowsCaptionTextAndIconWithOkAndTheOwnerItIsGiven) {
    const BoxCase& row = GetParam();
    QWidget owner;
    owner.show();
    bool inspected = false;
    when_box_is_up([&](QMessageBox* box) {
        inspected = true;
        EXPECT_EQ(box->windowTitle().toStdString(), "Error (AHL00004)");
        EXPECT_EQ(box->text().toStdString(), "USB통신에 문제가 발생하여\n끝납니다.  ");
        EXPECT_EQ(box->icon(), row.shown);
        EXPECT_EQ(box->parentWidget(), row.owned ? &owner : nullptr);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::Ok);
        EXPECT_EQ(box->buttons().size(), 1);
    });
    desktop::BoxPresenter presenter(std::nullopt);
    presenter.present(
        {"Error (AHL00004)", "USB통신에 문제가 발생하여\n끝납니다.  ", row.icon, row.owned},
        row.owned ? &owner : nullptr);
    EXPECT_TRUE(inspected);
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, RealBox,
    ::testing::Values(
        BoxCase{"warning_owned", link::MessageIcon::WARNING, QMessageBox::Warning, true},
        BoxCase{"error_unowned", link::MessageIcon::ERROR, QMessageBox::Critical, false},
        BoxCase{"information", link::MessageIcon::INFORMATION, QMessageBox::Information, true},
        BoxCase{"question", link::MessageIcon::QUESTION, QMessageBox::Question, true}),
    CaseName());

TEST(RealBoxAutoclose, AnswersTheBoxByItself) {
    // Should the auto-close fail, the box is answered after a long while and the test fails
    // instead of hanging.
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            rescued = true;
            box->defaultButton()->click();
        }
    });
    rescue.start(30'000);
    desktop::BoxPresenter presenter(10);
    presenter.present({"Capture Process", "done", link::MessageIcon::INFORMATION, true}, nullptr);
    EXPECT_FALSE(rescued);
}

}  // namespace
}  // namespace qvx::test
