/*
 * Resolves a camera choice against a caller's table and has the matching record build the kit.
 * Every refusal, whether made here or by the record's own factory, ends as null.
 */
#include "link/camera_backend.h"

namespace qvx::link {

namespace {

// "usb or sim[:options]": every name of the table, the ones that take options marked so.
std::string list_choices(std::span<const CameraBackend> backends) {
    std::string text;
    for (std::size_t i = 0; i < backends.size(); ++i) {
        // Three names a, b and c are joined as "a, b or c".
        if (i > 0) text += i + 1 == backends.size() ? " or " : ", ";
        text += backends[i].name;
        if (backends[i].takes_options) text += "[:options]";
    }
    return text;
}

}  // namespace

const CameraBackend* find_camera_backend(std::span<const CameraBackend> backends,
                                         std::string_view name) {
    for (const CameraBackend& backend : backends) {
        // The match is exact and the first one wins; the pointer leads into the caller's table and
        // lives no longer than it.
        if (backend.name == name) return &backend;
    }
    return nullptr;
}

std::unique_ptr<UsbKit> make_camera_kit(std::span<const CameraBackend> backends,
                                        std::string_view choice, std::string* error) {
    // Only the first colon splits, so options may contain more: "sim:a:b" gives "sim" and "a:b".
    const auto colon = choice.find(':');
    const std::string_view name = choice.substr(0, colon);
    const std::string_view options =
        colon == std::string_view::npos ? std::string_view{} : choice.substr(colon + 1);
    const CameraBackend* backend = find_camera_backend(backends, name);
    if (backend == nullptr || backend->make_kit == nullptr) {
        if (error) {
            *error = "unknown camera \"" + std::string(name) + "\": use " + list_choices(backends);
        }
        return nullptr;
    }
    // "usb:" passes as plain "usb", since nothing follows the colon.
    if (!backend->takes_options && !options.empty()) {
        if (error) {
            *error = "the " + std::string(name) + " camera takes no options (got \"" +
                     std::string(options) + "\")";
        }
        return nullptr;
    }
    return backend->make_kit(options, error);
}

}  // namespace qvx::link
