/*
 * Keeps the desktop's screen saver off by holding at most one inhibit per object. switch_off()
 * stores the cookie of a successful reply and switch_on() hands it back. The mutex is held through
 * the bus call, so flag and cookie stay in step between threads.
 */
#include "desktop/desktop_screen_saver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace qvx::desktop {

namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* PATH = "/org/freedesktop/ScreenSaver";
constexpr int CALL_TIMEOUT_MS = 1000;

// Qt's D-Bus needs an application object; a library inside another program may have none.
bool service_present() {
    if (!QCoreApplication::instance()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(SERVICE).value();
}

}  // namespace

DesktopScreenSaver::DesktopScreenSaver(std::string application, std::string reason)
    : application_(std::move(application)), reason_(std::move(reason)) {}

DesktopScreenSaver::~DesktopScreenSaver() {
    switch_on();
}

bool DesktopScreenSaver::is_active() {
    std::lock_guard lock(mutex_);
    // Active means here that the service is registered and this object holds no inhibit; the
    // service is not asked for its state.
    return !inhibited_ && service_present();
}

void DesktopScreenSaver::switch_off() {
    std::lock_guard lock(mutex_);
    if (inhibited_ || !service_present()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Inhibit");
    call << QString::fromStdString(application_) << QString::fromStdString(reason_);
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, CALL_TIMEOUT_MS);
    // An error or a timeout leaves inhibited_ false, so a later switch_off() asks again.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        cookie_ = reply.arguments().first().toUInt();
        inhibited_ = true;
    }
}

void DesktopScreenSaver::switch_on() {
    std::lock_guard lock(mutex_);
    if (!inhibited_) return;
    // Cleared before the call and whatever its outcome, so a cookie is handed back at most once.
    inhibited_ = false;
    if (!QCoreApplication::instance()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "UnInhibit");
    call << cookie_;
    QDBusConnection::sessionBus().call(call, QDBus::Block, CALL_TIMEOUT_MS);
}

}  // namespace qvx::desktop
