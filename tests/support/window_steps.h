#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace qvx::test {

// Brings `window` to the front with the keyboard focus, as a click on it would.
inline bool activate(QWidget* window) {
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5'000);
}

// Runs `step` on the window thread once a visible top-level window of type W is there, also
// inside a modal loop. Gives up after `patience_ms` (the step then never runs).
template <class W>
void when_up(std::function<void(W*)> step, int patience_ms = 60'000) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, waited, patience_ms] {
        *waited += timer->interval();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<W*>(top);
            if (!found || !found->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            step(found);
            return;
        }
        if (*waited >= patience_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace qvx::test
