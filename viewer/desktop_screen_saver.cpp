/*
 * Keeps the desktop's screen saver off by holding one Inhibit over the session bus. The cookie
 * from the reply is kept with inhibited_ under the mutex and handed back by switch_on, so repeated
 * calls do not stack.
 */
#include "viewer/desktop_screen_saver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace qvx::viewer {

namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* PATH = "/org/freedesktop/ScreenSaver";
constexpr int CALL_TIMEOUT_MS = 1000;

bool service_present() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(SERVICE).value();
}

}  // namespace

// Tells whether the service is there and no Inhibit is held here; it does not ask whether the
// saver is running.
bool DesktopScreenSaver::is_active() {
    std::lock_guard lock(mutex_);
    return !inhibited_ && service_present();
}

void DesktopScreenSaver::switch_off() {
    std::lock_guard lock(mutex_);
    if (inhibited_ || !service_present()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "Inhibit");
    call << QString("qvxview") << QString("Live camera picture");
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, CALL_TIMEOUT_MS);
    // After an error or time-out inhibited_ stays false, so a later call tries again.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        cookie_ = reply.arguments().first().toUInt();
        inhibited_ = true;
    }
}

void DesktopScreenSaver::switch_on() {
    std::lock_guard lock(mutex_);
    if (!inhibited_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, "UnInhibit");
    call << cookie_;
    QDBusConnection::sessionBus().call(call, QDBus::Block, CALL_TIMEOUT_MS);
    // Cleared whatever the answer, so a cookie is returned once.
    inhibited_ = false;
}

std::unique_ptr<link::ScreenSaver> make_desktop_screen_saver() {
    return std::make_unique<DesktopScreenSaver>();
}

}  // namespace qvx::viewer
