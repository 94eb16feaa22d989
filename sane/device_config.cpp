/*
 * Settles which cameras to offer by merging the first qvx.conf that opens with the environment.
 * load_device_config() drives it: config_folders() makes the search list, read_config_file()
 * returns the text, and parse_device_config() applies the file's lines first and the environment
 * after them. Environment values reach the helpers as arguments, so getenv() is called only at the
 * top. Input that is not understood becomes a warning and parsing goes on.
 */
#include "sane/device_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef QVX_SANE_CONFIG_DIR
#error "QVX_SANE_CONFIG_DIR names the SANE configuration folder"
#endif

namespace qvx::sane {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool names_simulated_camera(std::string_view choice) {
    // substr() clamps to the length, so a shorter text simply fails to match; "simple" fails too,
    // for want of the colon.
    return choice == "sim" || choice.substr(0, 4) == "sim:";
}

}  // namespace

DeviceConfig parse_device_config(std::string_view file_text, const char* qvx_camera,
                                 const char* qvx_usb_id) {
    DeviceConfig config;
    std::optional<std::string> file_sim;
    std::size_t line_number = 0;
    while (!file_text.empty()) {
        const auto end = file_text.find('\n');
        std::string_view line = file_text.substr(0, end);
        // The rest is cut off before the line is examined, so the continue below still makes
        // progress; a last line without a newline leaves nothing and ends the loop.
        file_text = end == std::string_view::npos ? std::string_view{} : file_text.substr(end + 1);
        ++line_number;
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (names_simulated_camera(line)) {
            file_sim = std::string(line);
        } else if (line.substr(0, 6) == "usb-id" &&
                   (line.size() == 6 || line[6] == ' ' || line[6] == '\t')) {
            // A bare "usb-id" stores an empty list, which means the default search, and a later
            // usb-id line replaces an earlier one.
            config.usb_ids = std::string(trim(line.substr(6)));
        } else {
            config.warnings.push_back(std::string(CONFIG_FILE_NAME) + " line " +
                                      std::to_string(line_number) + ": \"" + std::string(line) +
                                      "\" is neither \"usb-id LIST\" nor \"sim[:OPTIONS]\"; "
                                      "ignored");
        }
    }
    // An empty variable counts as unset, so it cannot clear the file's list.
    if (qvx_usb_id && *qvx_usb_id) config.usb_ids = qvx_usb_id;

    if (qvx_camera && *qvx_camera) {
        const std::string_view choice = qvx_camera;
        if (names_simulated_camera(choice)) {
            config.sim_choice = std::string(choice);
        } else if (choice != "usb") {
            config.warnings.push_back("QVX_CAMERA=\"" + std::string(choice) +
                                      "\" names no camera (use usb or sim[:OPTIONS]); only the "
                                      "USB camera is looked for");
        }
    } else {
        // Reached only when QVX_CAMERA is unset or empty: any other value, even a misspelled one,
        // discards the file's sim line.
        config.sim_choice = file_sim;
    }
    return config;
}

std::vector<std::string> config_folders(const char* sane_config_dir,
                                        std::string_view default_folder) {
    const std::vector<std::string> defaults{".", std::string(default_folder)};
    if (!sane_config_dir || !*sane_config_dir) return defaults;
    std::vector<std::string> folders;
    std::string_view list = sane_config_dir;
    // Looked up before the loop consumes the list. "/a::/b:" gives "/a", "/b" and then the
    // defaults, the empty entry being skipped; ":" alone gives just the defaults.
    const bool add_defaults = list.back() == ':';
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view folder = list.substr(0, colon);
        if (!folder.empty()) folders.emplace_back(folder);
        if (colon == std::string_view::npos) break;
        list = list.substr(colon + 1);
    }
    if (add_defaults) folders.insert(folders.end(), defaults.begin(), defaults.end());
    return folders;
}

std::optional<std::string> read_config_file(const std::vector<std::string>& folders,
                                            std::string* path) {
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + CONFIG_FILE_NAME;
        std::ifstream in(candidate);
        // A file that cannot be opened is passed over like a missing one, but an empty file that
        // opens ends the search with an empty text.
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (path) *path = candidate;
        return text.str();
    }
    return std::nullopt;
}

DeviceConfig load_device_config() {
    std::string path;
    const auto text = read_config_file(
        config_folders(std::getenv("SANE_CONFIG_DIR"), QVX_SANE_CONFIG_DIR), &path);
    DeviceConfig config = parse_device_config(text.value_or(""), std::getenv("QVX_CAMERA"),
                                              std::getenv("QVX_USB_ID"));
    for (std::string& warning : config.warnings) {
        if (!path.empty() && warning.rfind(CONFIG_FILE_NAME, 0) == 0) {
            warning.replace(0, std::string_view(CONFIG_FILE_NAME).size(), path);
        }
    }
    return config;
}

}  // namespace qvx::sane
