#pragma once

// The print service (CUPS) as the print job needs it beyond Qt's print support: a queue's state
// before a job starts, the result of a job's hand-over, and the trays a queue reports.
//
// Any thread; every call asks the service and blocks until it answered. A service that does not
// run answers at once. The service keeps its last answer per thread, so a job's hand-over is
// judged on the thread that handed it over.

#include <QString>
#include <string>
#include <vector>

namespace qvx::output {

struct QueueState {
    bool found = false;      // the service answered and knows the queue
    bool accepting = false;  // it takes new jobs
    std::string error;       // the service's reason when not found
};
QueueState queue_state(const std::string& queue);

// True when the last request this thread made to the service succeeded; else `error` says why.
bool last_request_succeeded(std::string* error = nullptr);

struct PaperTray {
    std::string keyword;  // the service's name for it, passed on with the job as "media-source"
    QString text;         // as the page setup shows it
};
// The trays of a queue; `default_tray` is the index of the one the queue uses unless told.
std::vector<PaperTray> queue_trays(const std::string& queue, int& default_tray);

}  // namespace qvx::output
