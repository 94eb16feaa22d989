#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which cameras the backend offers: the real camera on USB always (when the libusb backend
// finds one), the simulated camera only when QVX_CAMERA or the backend's configuration file
// qvx.conf asks for it, so that a scanning program on a desk without the camera lists nothing
// of ours.
namespace qvx::sane {

inline constexpr const char* CONFIG_FILE_NAME = "qvx.conf";

struct DeviceConfig {
    // The vendor:product list the real camera is looked for with (empty: the default search).
    // QVX_USB_ID wins over the file's "usb-id" line.
    std::string usb_ids;
    // "sim" or "sim:OPTIONS" when the simulated camera is to be offered.
    std::optional<std::string> sim_choice;
    // Lines and settings that were not understood, each a sentence for the debug output.
    std::vector<std::string> warnings;
};

// Reads the text of a qvx.conf and the two environment settings (null when unset).
//   usb-id LIST      the ids of the real camera, as QVX_USB_ID takes them
//   sim[:OPTIONS]    offer the simulated camera with these options (the last such line wins)
// Blank lines and everything after a '#' are ignored. QVX_CAMERA, when set, decides about the
// simulated camera instead of the file: "sim[:OPTIONS]" offers it, "usb" does not.
DeviceConfig parse_device_config(std::string_view file_text, const char* qvx_camera,
                                 const char* qvx_usb_id);

// The folders SANE reads configuration files from, in order: those of SANE_CONFIG_DIR
// (colon-separated; a trailing colon adds the default ones after them), else the default
// ones, "." and `default_folder`.
std::vector<std::string> config_folders(const char* sane_config_dir,
                                        std::string_view default_folder);

// The first qvx.conf in `folders`, with `path` set to where it was found; nothing when there is
// none.
std::optional<std::string> read_config_file(const std::vector<std::string>& folders,
                                            std::string* path);

// The configuration of this process: the environment and the first qvx.conf found.
DeviceConfig load_device_config();

}  // namespace qvx::sane
