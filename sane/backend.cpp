/*
 * Keeps the configuration, the published device list and the open scanners of the process behind
 * one mutex. init() stores the configuration, from which offered_locked() builds the candidates
 * that get_devices() and open() both choose from. open() turns a candidate into a camera session
 * wrapped in a Scanner, whose address is the handle that close() looks up. Cameras are opened and
 * scanners destroyed outside the lock, so that other calls need not wait for them.
 */
#include "sane/backend.h"

#include <algorithm>

#include "sane/debug_log.h"

namespace qvx::sane {

Backend& Backend::instance() {
    static Backend backend;
    return backend;
}

SANE_Status Backend::init(SANE_Int* version_code) {
    // Read first, so that the messages about the configuration below already follow the level.
    read_debug_level();
    DeviceConfig config = load_device_config();
    for (const std::string& warning : config.warnings) debug(DEBUG_SEVERE, warning);
    debug(DEBUG_INFO, config.sim_choice ? "offering the USB camera and " + *config.sim_choice
                                        : std::string("offering the USB camera"));
    {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }
    if (version_code) {
        *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, BACKEND_BUILD);
    }
    return SANE_STATUS_GOOD;
}

void Backend::exit() {
    // The scanners move here under the lock and are destroyed after it is released, before the
    // simulated cameras are forgotten.
    std::list<std::unique_ptr<Scanner>> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(open_);
        device_list_.clear();
        devices_.clear();
        names_.clear();
    }
    closing.clear();
    forget_simulated_cameras();
}

// The caller holds mutex_, because config_ is read here. The order counts: open() with an empty
// name takes the first entry present, so USB goes before the simulated camera.
std::vector<Backend::Entry> Backend::offered_locked() const {
    std::vector<Entry> entries;
    entries.push_back({DEVICE_USB, DEVICE_MODEL_USB, DEVICE_TYPE_USB,
                       CameraChoice{CameraKind::USB, config_.usb_ids}});
    if (config_.sim_choice) {
        entries.push_back({DEVICE_SIM, DEVICE_MODEL_SIM, DEVICE_TYPE_SIM,
                           CameraChoice{CameraKind::SIM, *config_.sim_choice}});
    }
    return entries;
}

SANE_Status Backend::get_devices(const SANE_Device*** list) {
    if (!list) return SANE_STATUS_INVAL;
    std::lock_guard lock(mutex_);
    device_list_.clear();
    devices_.clear();
    names_.clear();
    std::vector<Entry> present;
    for (Entry& entry : offered_locked()) {
        std::string why;
        if (camera_present(entry.choice, &why)) {
            present.push_back(std::move(entry));
        } else {
            debug(DEBUG_DETAIL, entry.name + ": " + why);
        }
    }
    names_.reserve(present.size());
    // All names are in place before any c_str() is taken: a growing vector moves its strings, and
    // a short string's characters move with it.
    for (const Entry& entry : present) names_.push_back(entry.name);
    for (std::size_t i = 0; i < present.size(); ++i) {
        devices_.push_back(
            SANE_Device{names_[i].c_str(), DEVICE_VENDOR, present[i].model, present[i].type});
    }
    // Addresses are taken only once devices_ is complete, since a push_back could move its
    // elements.
    for (const SANE_Device& device : devices_) device_list_.push_back(&device);
    // The null entry ends the list; with no camera present it is the only entry, and the status is
    // still GOOD.
    device_list_.push_back(nullptr);
    *list = device_list_.data();
    return SANE_STATUS_GOOD;
}

SANE_Status Backend::open(SANE_String_Const name, SANE_Handle* handle) {
    if (!handle) return SANE_STATUS_INVAL;
    *handle = nullptr;
    const std::string wanted = name ? name : "";
    std::optional<Entry> chosen;
    {
        std::lock_guard lock(mutex_);
        for (Entry& entry : offered_locked()) {
            // Only an empty name tests for presence here. A given name has to match exactly, and
            // an absent camera then shows up as NO_CAMERA from the session's open.
            if (wanted.empty() ? camera_present(entry.choice, nullptr) : entry.name == wanted) {
                chosen = std::move(entry);
                break;
            }
        }
    }
    if (!chosen) {
        debug(DEBUG_ERROR, wanted.empty() ? std::string("no camera is there")
                                          : "no device \"" + wanted +
                                                "\" (usb, or sim when "
                                                "configured)");
        return SANE_STATUS_INVAL;
    }

    OpenResult result = OpenResult::FAILED;
    std::string why;
    auto camera = CameraSession::open(chosen->choice, result, why);
    if (!camera) debug(DEBUG_ERROR, chosen->name + ": " + why);
    switch (result) {
        case OpenResult::OPENED:
            break;
        case OpenResult::NO_CAMERA:
            return SANE_STATUS_INVAL;
        case OpenResult::BUSY:
            return SANE_STATUS_DEVICE_BUSY;
        case OpenResult::ACCESS_DENIED:
            return SANE_STATUS_ACCESS_DENIED;
        case OpenResult::FAILED:
            return SANE_STATUS_IO_ERROR;
    }
    // open_ owns the scanner and the caller gets a bare pointer, valid until close() or exit().
    // The list holds pointers, so closing one handle leaves the others' addresses unchanged.
    auto scanner = std::make_unique<Scanner>(std::move(camera));
    *handle = scanner.get();
    std::lock_guard lock(mutex_);
    open_.push_back(std::move(scanner));
    debug(DEBUG_INFO, "opened " + chosen->name);
    return SANE_STATUS_GOOD;
}

void Backend::close(SANE_Handle handle) {
    std::unique_ptr<Scanner> closing;
    {
        std::lock_guard lock(mutex_);
        // The handle is only compared, not dereferenced, so null or a handle that is no longer in
        // the list is ignored.
        const auto it = std::find_if(open_.begin(), open_.end(),
                                     [handle](const auto& s) { return s.get() == handle; });
        if (it == open_.end()) return;
        closing = std::move(*it);
        open_.erase(it);
    }
    // The camera's last words and the threads' end happen outside the lock.
    closing.reset();
}

}  // namespace qvx::sane
