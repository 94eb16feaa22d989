/*
 * Looks up a CUPS destination by its Qt name and reads its paper sources or whether it takes jobs.
 * Both queries go through find_dest, and the handles release what CUPS allocated on every return
 * path. last_request_succeeded sends nothing itself: it reads the status CUPS holds for the
 * calling thread, so it must run before another request replaces that status.
 */
#include "output/print_queue.h"

#include <cups/cups.h>

#include <memory>
#include <string_view>
#include <utility>

namespace qvx::output {
namespace {

// cupsFreeDests expects an array with its length; a destination looked up by name is an array of
// one.
struct DestDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestHandle = std::unique_ptr<cups_dest_t, DestDeleter>;

struct InfoDeleter {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using InfoHandle = std::unique_ptr<cups_dinfo_t, InfoDeleter>;

// A queue's name as the print service knows it: Qt names an instance "queue/instance".
std::pair<std::string, std::string> split_instance(const std::string& name) {
    // Only the first slash separates: "office/draft" gives "office" and "draft", and a name
    // without a slash gets an empty instance.
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) return {name, {}};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

DestHandle find_dest(const std::string& name) {
    const auto [queue, instance] = split_instance(name);
    // CUPS takes a null pointer, not an empty string, to mean the queue without an instance.
    return DestHandle(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                       instance.empty() ? nullptr : instance.c_str()));
}

// "tray-1" reads "Tray 1", "manual" reads "Manual": the service's keywords, made readable where
// it has no text of its own for them.
QString readable(const char* keyword, const char* localized) {
    QString text = QString::fromUtf8(localized ? localized : keyword);
    // A text equal to the keyword is no translation, so it is rewritten just like a missing one.
    if (localized && std::string_view(localized) != keyword) return text;
    text.replace('-', ' ');
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

}  // namespace

std::vector<PaperTray> queue_trays(const std::string& name, int& default_tray) {
    std::vector<PaperTray> trays;
    default_tray = 0;
    const DestHandle dest = find_dest(name);
    if (!dest) return trays;
    // Declared after dest, so it is released first.
    const InfoHandle info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info) return trays;
    ipp_attribute_t* supported =
        cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), CUPS_MEDIA_SOURCE);
    ipp_attribute_t* preset =
        cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), CUPS_MEDIA_SOURCE);
    // Stays null when the queue reports no preset; default_tray then keeps the 0 set above.
    const char* preset_keyword = preset ? ippGetString(preset, 0, nullptr) : nullptr;
    for (int i = 0; supported && i < ippGetCount(supported); ++i) {
        const char* keyword = ippGetString(supported, i, nullptr);
        if (!keyword) continue;
        const char* text = cupsLocalizeDestValue(CUPS_HTTP_DEFAULT, dest.get(), info.get(),
                                                 CUPS_MEDIA_SOURCE, keyword);
        if (preset_keyword && std::string_view(preset_keyword) == keyword) {
            // Taken before the tray is added, so it is the index in the returned list even when
            // entries without a keyword were skipped.
            default_tray = static_cast<int>(trays.size());
        }
        trays.push_back(PaperTray{keyword, readable(keyword, text)});
    }
    return trays;
}

QueueState queue_state(const std::string& queue) {
    QueueState state;
    const DestHandle dest = find_dest(queue);
    if (!dest) {
        state.error = cupsLastErrorString() ? cupsLastErrorString() : "";
        return state;
    }
    state.found = true;
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    // A queue that does not report this option counts as accepting; only a value other than "true"
    // refuses.
    state.accepting = accepting == nullptr || std::string_view(accepting) == "true";
    return state;
}

bool last_request_succeeded(std::string* error) {
    const ipp_status_t status = cupsLastError();
    // The IPP success codes come first in the numbering and end with this one, so answers such as
    // "attributes ignored or substituted" also count as success.
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
    if (error) *error = cupsLastErrorString() ? cupsLastErrorString() : ippErrorString(status);
    return false;
}

}  // namespace qvx::output
