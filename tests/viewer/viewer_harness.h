#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "viewer/viewer.h"

namespace qvx::test {

// The viewer tests run on Qt's offscreen platform (unless a display is chosen) with the time
// seam shortened, so the 5 s and 2 s timers of the panels take a tenth of that.
inline constexpr std::uint32_t VIEWER_TIME_DIVISOR = 10;

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The viewer's settings store and pictures go to a folder of this run, never the user's.
        std::string config = ::testing::TempDir() + "qvx-viewer-config-XXXXXX";
        if (::mkdtemp(config.data()) == nullptr) std::abort();
        config_dir_ = config;
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config_dir_));
        qputenv("HOME", QByteArray::fromStdString(config_dir_));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(config_dir_));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        viewer::install_viewer_fonts();
        platform::set_time_divisor(VIEWER_TIME_DIVISOR);
    }
    void TearDown() override {
        platform::set_time_divisor(1);
        app_.reset();
        QDir(QString::fromStdString(config_dir_)).removeRecursively();
    }

    // The folder that stands for the user's configuration folder.
    static const std::string& config_dir() { return config_dir_; }

  private:
    static inline std::string config_dir_;
    int argc_ = 1;
    char name_[8] = "viewer";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Records every message box and answers it at once.
class RecordingPresenter : public desktop::MessagePresenter {
  public:
    struct Shared {
        std::mutex mutex;
        std::vector<desktop::Message> messages;
    };
    explicit RecordingPresenter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void present(const desktop::Message& message, QWidget*) override {
        std::lock_guard lock(shared_->mutex);
        shared_->messages.push_back(message);
    }

  private:
    std::shared_ptr<Shared> shared_;
};

class CountingScreenSaver : public platform::ScreenSaver {
  public:
    explicit CountingScreenSaver(std::shared_ptr<std::atomic<int>> on,
                                 std::shared_ptr<std::atomic<int>> off)
        : on_(std::move(on)), off_(std::move(off)) {}
    bool is_active() override { return true; }
    void switch_off() override { ++*off_; }
    void switch_on() override { ++*on_; }

  private:
    std::shared_ptr<std::atomic<int>> on_;
    std::shared_ptr<std::atomic<int>> off_;
};

// Waits, handling events, until `done` holds or `timeout_ms` real milliseconds passed.
template <class Pred>
bool wait_for(Pred done, int timeout_ms = 5000) {
    return QTest::qWaitFor(done, timeout_ms);
}

// One viewer on the simulated camera with a recorded log of its command words.
class ViewerRun {
  public:
    struct Setup {
        std::string sim_options;  // after "sim:"
        QSize screen{1280, 1024};
        qreal device_pixel_ratio = 1.0;  // of that screen: 2 at 200% scaling
        bool real_screen = false;        // the viewer measures the primary screen itself
        // Empty: the viewer loads them from the store, as the program does.
        std::optional<viewer::ViewerSettings> settings = viewer::ViewerSettings{};
        // Answers the Save As questions; by default every one is cancelled, so that no test
        // waits for a dialog that nobody answers.
        viewer::SaveAsChooser save_as = [](QWidget*) {
            return std::optional<output::SaveAsChoice>();
        };
    };

    explicit ViewerRun(const Setup& setup) {
        static std::atomic<int> counter{0};
        const int n = counter++;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n);
        log_path_ = ::testing::TempDir() + "qvx-viewer-" + tag + ".log";
        std::remove(log_path_.c_str());
        lock_name_ = "qvx-viewer-test-" + tag;
        viewer::ViewerOptions options;
        options.camera =
            "sim:log=" + log_path_ + (setup.sim_options.empty() ? "" : "," + setup.sim_options);
        if (!setup.real_screen) {
            options.screen_size = setup.screen;
            options.device_pixel_ratio = setup.device_pixel_ratio;
            options.work_area = setup.screen;
        }
        options.presenter = std::make_unique<RecordingPresenter>(messages_);
        options.lock_name = lock_name_;
        options.screen_saver = std::make_unique<CountingScreenSaver>(saver_on_, saver_off_);
        options.settings = setup.settings;
        options.save_as_chooser = setup.save_as;
        viewer_ = std::make_unique<viewer::Viewer>(std::move(options));
    }
    ~ViewerRun() {
        if (viewer_ && viewer_->running()) viewer_->exit_program();
        viewer_.reset();
        std::remove(log_path_.c_str());
    }

    viewer::Viewer& viewer() { return *viewer_; }
    const std::string& lock_name() const { return lock_name_; }

    std::vector<std::string> captions() {
        std::lock_guard lock(messages_->mutex);
        std::vector<std::string> out;
        for (const auto& m : messages_->messages) out.push_back(m.caption);
        return out;
    }
    std::vector<desktop::Message> messages() {
        std::lock_guard lock(messages_->mutex);
        return messages_->messages;
    }
    // The command words the simulated camera received, in order.
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> out;
        std::ifstream in(log_path_);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty())
                out.push_back(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
        }
        return out;
    }
    // Words other than the stream's own polls and frame-size commands.
    std::vector<std::uint32_t> key_words() const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t w : words()) {
            const std::uint16_t fn = static_cast<std::uint16_t>(w >> 16);
            if (fn == link::FN_QUERY_CAMERA_STATE || fn == link::FN_QUERY_IMAGE_STATE ||
                fn == link::FN_QUERY_ZOOM || fn == link::FN_QUERY_IRIS ||
                fn == link::FN_FRAME_SIZE) {
                continue;
            }
            out.push_back(w);
        }
        return out;
    }
    bool wait_for_word(std::uint32_t word, int timeout_ms = 5000) {
        return wait_for(
            [&] {
                for (std::uint32_t w : words()) {
                    if (w == word) return true;
                }
                return false;
            },
            timeout_ms);
    }
    // Started, and the first picture arrived.
    bool start_and_wait_for_picture() {
        if (!viewer_->start()) return false;
        return wait_for([&] { return viewer_->view_context().first_frame_shown.load(); }, 30000);
    }
    int screen_saver_on() const { return saver_on_->load(); }
    int screen_saver_off() const { return saver_off_->load(); }

  private:
    std::shared_ptr<RecordingPresenter::Shared> messages_ =
        std::make_shared<RecordingPresenter::Shared>();
    std::shared_ptr<std::atomic<int>> saver_on_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> saver_off_ = std::make_shared<std::atomic<int>>(0);
    std::string log_path_;
    std::string lock_name_;
    std::unique_ptr<viewer::Viewer> viewer_;
};

}  // namespace qvx::test
