// The screen-saver inhibit against a real session bus: a private dbus-daemon started by this
// test, with a stand-in org.freedesktop.ScreenSaver on it served from a thread of its own.

#include "desktop/desktop_screen_saver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvx::test {
namespace {

// A private session bus for this process, so that the test never touches the user's desktop.
class PrivateBus : public ::testing::Environment {
  public:
    void SetUp() override {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::FILE* from = ::fdopen(out[0], "r");
        char line[512] = {};
        if (from && std::fgets(line, sizeof line, from)) {
            address_ = line;
            while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        }
        if (from) std::fclose(from);
        if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    static const std::string& address() { return address_; }

  private:
    static inline std::string address_;
    pid_t pid_ = -1;
    int argc_ = 1;
    char name_[8] = "saver";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const ::testing::Environment* const private_bus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The desktop's side: remembers every call; Inhibit hands out cookies from 41 on, or never
// answers when told to hang.
class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool hang = false;  // set before the service is asked anything

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        std::lock_guard lock(mutex_);
        calls_.push_back("Inhibit " + application.toStdString() + " / " + reason.toStdString());
        if (hang) setDelayedReply(true);
        return next_cookie_++;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(mutex_);
        calls_.push_back("UnInhibit " + std::to_string(cookie));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
    uint next_cookie_ = 41;
};

// The stand-in service on a connection and a thread of its own, so that the inhibit's blocking
// calls from the test's thread are answered.
class Desktop {
  public:
    explicit Desktop(bool hang) {
        saver_.hang = hang;
        saver_.moveToThread(&thread_);
        thread_.start();
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(PrivateBus::address()), QStringLiteral("desktop")));
        registered_ = bus_->isConnected() &&
                      bus_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_,
                                           QDBusConnection::ExportAllSlots) &&
                      bus_->registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~Desktop() {
        bus_->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        thread_.quit();
        thread_.wait();
    }
    bool registered() const { return registered_; }
    std::vector<std::string> calls() { return saver_.calls(); }

  private:
    FakeScreenSaver saver_;
    QThread thread_;
    std::unique_ptr<QDBusConnection> bus_;
    bool registered_ = false;
};

class ScreenSaverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (PrivateBus::address().empty()) {
            GTEST_SKIP() << "no private session bus: dbus-daemon (Debian package dbus-daemon) "
                            "could not be started";
        }
    }
};

using Calls = std::vector<std::string>;

TEST_F(ScreenSaverTest, InhibitsOnceAndGivesBackTheCookieItGot) {
    Desktop desktop(false);
    ASSERT_TRUE(desktop.registered());
    desktop::DesktopScreenSaver saver("qvxview", "Live camera picture");
    EXPECT_TRUE(saver.is_active());
    saver.switch_off();
    EXPECT_FALSE(saver.is_active());
    saver.switch_off();
    saver.switch_on();
    saver.switch_on();
    EXPECT_TRUE(saver.is_active());
    EXPECT_EQ(desktop.calls(), (Calls{"Inhibit qvxview / Live camera picture", "UnInhibit 41"}));
}

TEST_F(ScreenSaverTest, GoingAwayGivesTheInhibitBack) {
    Desktop desktop(false);
    ASSERT_TRUE(desktop.registered());
    {
        desktop::DesktopScreenSaver saver("qvxavicap", "Showing the document camera");
        saver.switch_off();
    }
    EXPECT_EQ(desktop.calls(),
              (Calls{"Inhibit qvxavicap / Showing the document camera", "UnInhibit 41"}));
}

TEST_F(ScreenSaverTest, WithoutTheServiceItDoesNothing) {
    desktop::DesktopScreenSaver saver("qvxview", "Live camera picture");
    EXPECT_FALSE(saver.is_active());
    saver.switch_off();
    saver.switch_on();
    EXPECT_FALSE(saver.is_active());
}

TEST_F(ScreenSaverTest, ADesktopThatDoesNotAnswerHoldsTheCallerOnlyBriefly) {
    Desktop desktop(true);
    ASSERT_TRUE(desktop.registered());
    desktop::DesktopScreenSaver saver("qvxview", "Live camera picture");
    const auto started = std::chrono::steady_clock::now();
    saver.switch_off();
    const auto waited = std::chrono::steady_clock::now() - started;
    // The bus's own default would be 25 seconds; ours is one. The bound leaves room for a
    // loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_TRUE(saver.is_active()) << "no answer, no inhibit";
    saver.switch_on();
    EXPECT_EQ(desktop.calls(), (Calls{"Inhibit qvxview / Live camera picture"}));
}

}  // namespace
}  // namespace qvx::test

#include "desktop_screen_saver_test.moc"
