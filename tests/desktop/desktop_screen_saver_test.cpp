// The screen-saver inhibit against a real session bus: a private dbus-daemon started by this
// test, and a stand-in desktop (this same program, started again with --stand-in-desktop)
// that owns org.freedesktop.ScreenSaver on it, as a desktop's own process would.

#include "desktop/desktop_screen_saver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QObject>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qvx::test {
namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.ScreenSaver");
const QString PATH = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr const char* STAND_IN = "--stand-in-desktop";

// Starts `argv` as a child that ends with this process, its standard output into `out` when
// given. The child only calls what is safe between fork and exec.
pid_t start_child(const std::vector<std::string>& argv, int out = -1) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// --- The stand-in desktop (the child process) --------------------------------------------------

// Appends every call to the file it is given; Inhibit hands out cookies from 41 on, or never
// answers when told to hang.
class StandInScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    StandInScreenSaver(std::string log, bool hang) : log_(std::move(log)), hang_(hang) {}

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        note("Inhibit " + application.toStdString() + " / " + reason.toStdString());
        if (hang_) setDelayedReply(true);
        return next_cookie_++;
    }
    void UnInhibit(uint cookie) { note("UnInhibit " + std::to_string(cookie)); }

  private:
    void note(const std::string& call) { std::ofstream(log_, std::ios::app) << call << "\n"; }
    std::string log_;
    bool hang_;
    uint next_cookie_ = 41;
};

int run_stand_in(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string log = argv[2];
    const bool hang = argc > 3 && std::strcmp(argv[3], "hang") == 0;
    StandInScreenSaver saver(log, hang);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(PATH, &saver, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(SERVICE)) {
        return 1;
    }
    return app.exec();
}

// --- The test process ----------------------------------------------------------------------------

// A private session bus for this process, so that the test never touches the user's desktop.
class PrivateBus : public ::testing::Environment {
  public:
    void SetUp() override {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = start_child(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, out[1]);
        ::close(out[1]);
        std::FILE* from = ::fdopen(out[0], "r");
        char line[512] = {};
        if (from && std::fgets(line, sizeof line, from)) {
            address_ = line;
            while (!address_.empty() && address_.back() == '\n') address_.pop_back();
        }
        if (from) std::fclose(from);
        if (address_.empty()) return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        stop_child(pid_);
    }
    static bool up() { return !address_.empty(); }

  private:
    static inline std::string address_;
    pid_t pid_ = -1;
    int argc_ = 1;
    char name_[8] = "saver";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

bool service_registered() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(SERVICE).value();
}

// The stand-in desktop for one test: up when made, gone when destroyed.
class Desktop {
  public:
    explicit Desktop(bool hang) {
        log_ = ::testing::TempDir() + "qvx-screen-saver-" + std::to_string(::getpid()) + ".log";
        std::remove(log_.c_str());
        std::vector<std::string> argv = {"/proc/self/exe", STAND_IN, log_};
        if (hang) argv.push_back("hang");
        pid_ = start_child(argv);
        up_ = QTest::qWaitFor(service_registered, 30'000);
    }
    ~Desktop() {
        stop_child(pid_);
        (void)QTest::qWaitFor([] { return !service_registered(); }, 30'000);
        std::remove(log_.c_str());
    }
    bool up() const { return up_; }
    std::vector<std::string> calls() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
    bool up_ = false;
};

class ScreenSaverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateBus::up()) {
            GTEST_SKIP() << "no private session bus: dbus-daemon (Debian package dbus-daemon) "
                            "could not be started";
        }
    }
};

using Calls = std::vector<std::string>;

TEST_F(ScreenSaverTest, InhibitsOnceAndGivesBackTheCookieItGot) {
    Desktop desktop(false);
    ASSERT_TRUE(desktop.up());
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
    ASSERT_TRUE(desktop.up());
    {
        desktop::DesktopScreenSaver saver("qvxavicap", "Showing the document camera");
        saver.switch_off();
    }
    EXPECT_EQ(desktop.calls(),
              (Calls{"Inhibit qvxavicap / Showing the document camera", "UnInhibit 41"}));
}

TEST_F(ScreenSaverTest, WithoutTheServiceItDoesNothing) {
    ASSERT_FALSE(service_registered());
    desktop::DesktopScreenSaver saver("qvxview", "Live camera picture");
    EXPECT_FALSE(saver.is_active());
    saver.switch_off();
    saver.switch_on();
    EXPECT_FALSE(saver.is_active());
}

TEST_F(ScreenSaverTest, ADesktopThatDoesNotAnswerHoldsTheCallerOnlyBriefly) {
    Desktop desktop(true);
    ASSERT_TRUE(desktop.up());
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

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], qvx::test::STAND_IN) == 0) {
        return qvx::test::run_stand_in(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new qvx::test::PrivateBus);
    return RUN_ALL_TESTS();
}

#include "desktop_screen_saver_test.moc"
