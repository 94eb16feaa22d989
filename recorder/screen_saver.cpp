/*
 * Holds at most one inhibition with the desktop's screen saver service. switch_off() keeps the
 * cookie from the reply and switch_on() hands it back, with inhibited_ and the mutex pairing the
 * two.
 */
#include "recorder/screen_saver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace qvx::recorder {

namespace {

constexpr const char* SERVICE = "org.freedesktop.ScreenSaver";
constexpr const char* PATH = "/org/freedesktop/ScreenSaver";

}  // namespace

DesktopScreenSaver::~DesktopScreenSaver() {
    switch_on();
}

void DesktopScreenSaver::switch_off() {
    std::lock_guard lock(mutex_);
    if (inhibited_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver(SERVICE, PATH, SERVICE, bus);
    if (!saver.isValid()) return;
    const QDBusReply<std::uint32_t> reply =
        saver.call(QStringLiteral("Inhibit"), QStringLiteral("qvxavicap"),
                   QStringLiteral("Showing the document camera"));
    // inhibited_ is still false on every early return up to here, so a later switch_off() tries
    // again.
    if (!reply.isValid()) return;
    cookie_ = reply.value();
    inhibited_ = true;
}

void DesktopScreenSaver::switch_on() {
    std::lock_guard lock(mutex_);
    if (!inhibited_) return;
    // Cleared before the bus is tried, so the cookie is handed back at most once.
    inhibited_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusInterface saver(SERVICE, PATH, SERVICE, bus);
    if (saver.isValid()) saver.call(QStringLiteral("UnInhibit"), cookie_);
}

}  // namespace qvx::recorder
