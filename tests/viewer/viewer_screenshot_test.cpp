#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <map>

#include "viewer/control_ids.h"
#include "viewer/control_panel.h"
#include "viewer/main_window.h"
#include "viewer/skin.h"
#include "viewer_harness.h"

namespace qvx::test {
namespace {

const ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A screenshot of the whole screen with the viewer in the half view: the picture, the keys and
// the panel are where the layout puts them, checked by probing pixels against the skin's own
// faces and against the simulated camera's picture.
class Screenshot : public ::testing::Test {
  protected:
    void SetUp() override {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        if (screen->size().width() < 1024 || screen->size().height() < 768) {
            GTEST_SKIP() << "the screen is " << screen->size().width() << "x"
                         << screen->size().height() << "; the screenshot needs at least 1024x768";
        }
        screen_ = screen->size();
        run_ = std::make_unique<ViewerRun>(ViewerRun::Setup{.sim_options = "", .screen = screen_});
        ASSERT_TRUE(run_->start_and_wait_for_picture());
        auto* view = run_->viewer().main_window()->view();
        ASSERT_TRUE(wait_for([&] { return view->frames_shown() > 3; }));
        // The keys' faces follow the camera's state words, which the stream keeps polling: take
        // the shot when the windows are painted as the keys stand, and the keys stood so during
        // the shot, however long painting takes.
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 100) << "the keys never held still for one screenshot";
            const std::map<const QAbstractButton*, bool> before = key_states();
            run_->viewer().main_window()->repaint();
            run_->viewer().control_panel()->repaint();
            QCoreApplication::processEvents();
            shot_ = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
            if (key_states() == before) {
                states_ = before;
                break;
            }
        }
        shot_.save(QString::fromStdString(::testing::TempDir() + "qvx-viewer-half-view.png"));
        ASSERT_EQ(shot_.size(), screen_);
    }
    // The main window's client area starts inside its 1-pixel border.
    QPoint client() const {
        return QPoint((screen_.width() - 847) / 2 + 1, (screen_.height() - 630) / 2 + 1);
    }
    QPoint panel_client() const { return client() + QPoint(602, 0); }

    // Whether each key of the main window and its tool windows is enabled.
    std::map<const QAbstractButton*, bool> key_states() {
        std::map<const QAbstractButton*, bool> states;
        for (auto* key : run_->viewer().main_window()->findChildren<QAbstractButton*>())
            states[key] = key->isEnabled();
        return states;
    }
    // The face a key showed in the shot: its up face if it was enabled, else its disabled one.
    int face_in_shot(const QAbstractButton* key, int up, int disabled) const {
        return states_.at(key) ? up : disabled;
    }

    QSize screen_;
    std::unique_ptr<ViewerRun> run_;
    QImage shot_;
    std::map<const QAbstractButton*, bool> states_;  // the keys' states during the shot
};

// A face's middle pixel, as the skin holds it.
QRgb face_middle(int resource) {
    const QImage face =
        viewer::Skin::face(resource).toImage().convertToFormat(QImage::Format_RGB32);
    return face.pixel(face.width() / 2, face.height() / 2);
}

bool near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(Screenshot, HalfViewPictureKeysAndPanelSitWhereTheLayoutPutsThem) {
    // The picture: 512 x 384 at (44, 46) of the client area, not the skin's black well. The
    // simulated document is a lit, mostly light page.
    const QRect picture(client() + QPoint(44, 46), QSize(512, 384));
    int lit = 0;
    int probes = 0;
    for (int y = picture.top() + 20; y < picture.bottom(); y += 40) {
        for (int x = picture.left() + 20; x < picture.right(); x += 40) {
            ++probes;
            if (qGray(shot_.pixel(x, y)) > 60) ++lit;
        }
    }
    EXPECT_GT(lit, probes / 2) << "the live picture is not in its place";
    // Just outside the picture is the skin's frame, not picture.
    const QRgb outside = shot_.pixel(picture.left() - 3, picture.top() + 100);
    EXPECT_LT(qGray(outside), 120);

    // Main window keys at their places, each showing its up face (disabled keys their disabled).
    struct KeyProbe {
        int control;
        QRect place;
        int up;
        int disabled;
    };
    const KeyProbe keys[] = {{viewer::MAIN_QUAR, {43, 461, 60, 44}, 227, 337},
                             {viewer::MAIN_HALF, {109, 461, 60, 44}, 229, 338},
                             {viewer::MAIN_FULL, {175, 461, 60, 44}, 231, 339},
                             {viewer::MAIN_SCREEN, {241, 461, 60, 44}, 237, 340},
                             {viewer::MAIN_QUICK, {362, 461, 60, 44}, 402, 403},
                             {viewer::MAIN_CTRL, {428, 461, 60, 44}, 233, 401},
                             {viewer::MAIN_EXIT, {494, 461, 60, 44}, 235, 235},
                             {viewer::MAIN_CLOSE, {584, 1, 15, 19}, 405, 405},
                             {viewer::MAIN_OPTIONS, {510, 3, 45, 15}, 424, 424}};
    for (const KeyProbe& k : keys) {
        const int face =
            face_in_shot(run_->viewer().main_window()->key(k.control), k.up, k.disabled);
        const QPoint middle =
            client() + k.place.center() +
            QPoint(k.place.width() % 2 == 0 ? 1 : 0, k.place.height() % 2 == 0 ? 1 : 0);
        EXPECT_TRUE(near(shot_.pixel(middle), face_middle(face)))
            << "main window key " << k.control;
    }

    // The control panel beside the main window: its keys at their places.
    const KeyProbe panel_keys[] = {{viewer::PANEL_WIDE, {13, 57, 42, 44}, 133, 342},
                                   {viewer::PANEL_IRIS_PLUS, {183, 57, 42, 44}, 138, 344},
                                   {viewer::PANEL_CAPTURE, {7, 468, 60, 38}, 216, 218},
                                   {viewer::PANEL_PRESET_EXECUTE, {148, 347, 42, 44}, 164, 360}};
    for (const KeyProbe& k : panel_keys) {
        const int face =
            face_in_shot(run_->viewer().control_panel()->key(k.control), k.up, k.disabled);
        const QPoint middle = panel_client() + k.place.center() + QPoint(1, 1);
        EXPECT_TRUE(near(shot_.pixel(middle), face_middle(face))) << "panel key " << k.control;
    }
}

}  // namespace
}  // namespace qvx::test
