#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace qvx::recorder {

// Timer 1 of the dialog: fires once, a period of system milliseconds after start() (through
// the time seam). A QTimer holds at most about 24 days; this one re-arms itself at most an hour
// ahead, so that any 32-bit number of minutes ends on time. Dialog thread only.
class LimitTimer : public QObject {
  public:
    LimitTimer(QObject* parent, std::function<void()> fired);
    void start(std::uint64_t period_ms);
    void stop();

  private:
    void tick();

    QTimer timer_;
    std::function<void()> fired_;
    std::uint64_t deadline_ms_ = 0;
};

// A period in the system's milliseconds as a Qt timer interval in real milliseconds, at most an
// hour.
int timer_interval(std::uint64_t system_ms);

}  // namespace qvx::recorder
