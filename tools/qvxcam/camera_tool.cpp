/*
 * Runs one camera command from the command line and reports the outcome as an exit code.
 * run_camera_tool checks all the words first, so a typing mistake never reaches the camera; then
 * it takes the instance lock, makes the backend's kit, opens the device and carries out the
 * command. The link reports its trouble to ToolHost, whose flag turns the exit code into
 * EXIT_LINK_FAILED once the workers are done. Results go to the given output stream and complaints
 * to the error stream, so a caller can collect both.
 */
#include "tools/qvxcam/camera_tool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>

#include "backends/camera_backends.h"
#include "desktop/message_log.h"
#include "link/camera_link.h"
#include "pipeline/bitmap.h"
#include "pipeline/convert.h"
#include "pipeline/dib_header.h"
#include "pipeline/effect_settings.h"
#include "pipeline/library_effect.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "qvx_version.h"

namespace qvx::tools {

namespace {

// The commands, sizes and effect names listed here are compared as plain strings further down, so
// a new one has to be added in both places.
constexpr const char* USAGE =
    "usage: qvxcam [--camera usb|sim[:OPTIONS]] COMMAND [ARGUMENTS]\n"
    "       qvxcam --help | --version\n"
    "commands:\n"
    "  status              open the camera, wait until it is ready, print bus speed and state\n"
    "  send WORD           post a command word (hex, e.g. 00030005 for lamp on)\n"
    "  query WORD          send a command word and print the camera's reply\n"
    "  zoom tele|wide [MS] zoom while held for MS milliseconds (default 500), then stop\n"
    "  zoom stop           stop a running zoom\n"
    "  grab full|half|quarter FILE.bmp|FILE.jpg [MODE]\n"
    "                      read one still and save it; MODE is the effect: normal (default), bw,\n"
    "                      negative, binarize, edge, emboss, rotate, sharpness, or its number\n"
    "options (before, between or after the command's words):\n"
    "  --camera BACKEND, --camera=BACKEND\n"
    "                      usb (the real camera) or sim[:OPTIONS] (the simulated camera);\n"
    "                      the default is QVX_CAMERA, else usb\n"
    "  -h, --help          print this help and exit\n"
    "  -v, --version       print the version and exit\n"
    "exit status:\n"
    "  0  done\n"
    "  1  the command line was not understood, or the camera backend is not known\n"
    "  2  no camera was found\n"
    "  3  the link to the camera failed (a transfer failed, the camera was unplugged)\n"
    "  4  the camera did not become ready\n"
    "  5  another program is using the camera\n"
    "  6  the picture file could not be written\n";

// Follows an unknown option or command. An empty command line gets the whole usage text instead.
constexpr const char* TRY_HELP = "try 'qvxcam --help' for the commands and options\n";

// Messages of the link go to standard error; the first one decides the exit code.
class ToolHost : public link::LinkHost {
  public:
    // Keeps a reference, so the stream must outlive the host.
    explicit ToolHost(std::ostream& err) : err_(err) {}
    void show_message(const std::string& caption, const std::string& text,
                      link::MessageIcon) override {
        desktop::append_message_log(caption, text);
        // Keeps messages from different threads from mixing within a line. The log entry above is
        // written before the lock is taken.
        std::lock_guard lock(mutex_);
        err_ << "qvxcam: " << caption << ": " << text << '\n';
        failed_ = true;
    }
    // There is no window to close here, so a request to close only marks the run as failed.
    void request_close() override { failed_ = true; }
    bool failed() const { return failed_.load(); }

  private:
    std::ostream& err_;
    std::mutex mutex_;
    // Atomic because failed() reads it without the mutex. It is never set back, so one failure
    // decides the exit code however well later commands go.
    std::atomic<bool> failed_{false};
};

std::string hex(std::uint32_t value) {
    // Eight digits and the terminating zero. Short values are padded: 0x30005 becomes "00030005",
    // a form that parse_command_word reads back.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

void print_camera_state(std::ostream& out, link::CameraStateWord s) {
    out << "camera state: " << hex(s.raw) << (s.valid() ? "" : " (not a valid state word)") << '\n';
    // The fields of an invalid word mean nothing, so only its raw value is printed, for diagnosis.
    if (!s.valid()) return;
    out << "  busy " << s.busy() << ", lamp " << (s.lamp_on() ? "on" : "off") << ", source "
        << (s.external() ? "external" : "internal") << ", negative " << s.negative()
        << ", aperture " << (s.aperture_off() ? "off" : "on") << ", hz bit " << s.hz()
        << ", memory " << (s.memory_absent() ? "absent" : "present")
        << (s.memory_blocked() ? " (blocked)" : "") << '\n';
}

void print_image_state(std::ostream& out, link::ImageStateWord s) {
    out << "image state: " << hex(s.raw) << (s.valid() ? "" : " (not a valid state word)") << '\n';
    if (!s.valid()) return;
    out << "  rotation " << s.rotation_degrees() << ", frozen " << s.frozen() << ", recalled "
        << s.recalled() << ", divided " << s.divided() << ", nine-way " << s.nine_way() << '\n';
}

// Ties the size the user names to the frame-size argument sent to the camera. Width and height
// must match what the camera sends for that argument, because grab() reads exactly width x height
// x 2 bytes.
struct GrabSize {
    const char* name;
    std::uint16_t argument;
    int width;
    int height;
};
// In bytes on the wire these are 1,572,864, 393,216 and 98,304. GrabRequest points into this
// table, which lives as long as the program.
constexpr GrabSize GRAB_SIZES[] = {{"full", link::ARG_FRAME_FULL, 1024, 768},
                                   {"half", link::ARG_FRAME_HALF, 512, 384},
                                   {"quarter", link::ARG_FRAME_QUARTER, 256, 192}};

struct ModeName {
    const char* name;
    std::uint8_t mode;
};
// Searched by name and by number. The histogram modes are not listed, so they can be chosen by
// number only.
constexpr ModeName MODE_NAMES[] = {
    {"normal", pipeline::EFFECT_NORMAL},     {"bw", pipeline::EFFECT_BW},
    {"negative", pipeline::EFFECT_NEGATIVE}, {"binarize", pipeline::EFFECT_BINARIZE},
    {"edge", pipeline::EFFECT_EDGE},         {"emboss", pipeline::EFFECT_EMBOSS},
    {"rotate", pipeline::EFFECT_ROTATE},     {"sharpness", pipeline::EFFECT_SHARPNESS}};

// The length is compared first, since the subtraction would wrap around for a text shorter than
// the tail. Case counts: "a.JPG" does not end with ".jpg".
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The bitmap layer's results in words, for the user.
std::string bitmap_failure(int result) {
    // Three results share one text, because they all say that the frame's data was unusable. The
    // default gives results not listed here a sentence too.
    switch (result) {
        case pipeline::BITMAP_ERROR_NO_MEMORY:
            return "there is not enough memory";
        case pipeline::BITMAP_ERROR_INVALID_HEADER:
        case pipeline::BITMAP_ERROR_SHORT_DATA:
        case pipeline::BITMAP_ERROR_EMPTY:
            return "the camera's frame did not make a picture";
        case pipeline::BITMAP_ERROR_ENCODER:
            return "the JPEG encoder failed";
        case pipeline::BITMAP_ERROR_FILE:
            return "the file could not be written";
        default:
            return "the picture could not be made";
    }
}

// Why a picture file could not be written, as far as the folder tells.
std::string write_failure(const std::string& path, int result) {
    if (result != pipeline::BITMAP_ERROR_FILE) return bitmap_failure(result);
    // The error-code overloads report failures of the file system through ec and not by an
    // exception. If a lookup fails, the general hint below is given.
    std::error_code ec;
    // Made absolute first, as a bare "a.bmp" has an empty parent path; in this way its folder is
    // the working directory.
    const auto folder = std::filesystem::absolute(path, ec).parent_path();
    if (!ec && !std::filesystem::is_directory(folder, ec)) {
        return "the folder " + folder.string() + " does not exist";
    }
    return "check that the folder is writable and that the disk is not full";
}

struct GrabRequest {
    // Points into GRAB_SIZES. grab() uses it without a check, so run_camera_tool turns down an
    // unknown size before calling.
    const GrabSize* size = nullptr;
    std::string path;
    int format = pipeline::FILE_FORMAT_BMP;
    std::uint8_t mode = pipeline::EFFECT_NORMAL;
};

// Reads one still of the chosen size as the frozen picture does (one request at high speed;
// the full-speed chunks otherwise), converts it through the mode's still converter and library
// effect, and saves it.
int grab(link::CameraLink& camera, const GrabRequest& request, std::ostream& out,
         std::ostream& err) {
    // Nothing is asked of the camera until it is ready; the speed, needed for the chunk size and
    // the row order, is found only after that.
    if (!camera.wait_camera_ready()) {
        err << "qvxcam: the camera did not become ready\n";
        return EXIT_NOT_READY;
    }
    const bool high = camera.detect_bus_speed() != 0;
    // A query and not a post: the command has been dealt with before the first bulk read, which
    // relies on the new size.
    camera.query_command(link::make_command(link::FN_FRAME_SIZE, request.size->argument));
    // The reply itself is not used. A link that broke during the command shows as a closed device.
    if (!camera.is_device_open()) return EXIT_LINK_FAILED;

    const auto width = request.size->width;
    const auto height = request.size->height;
    // Two bytes for each pixel. The cast comes first, so the whole product is computed as size_t.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    // At high speed the frame is one read. At full speed a quarter frame takes 3 reads of 32,768
    // bytes, a half frame 6 of 65,536 and a full one 24.
    const std::size_t chunk = high                                                ? frame.size()
                              : request.size->argument == link::ARG_FRAME_QUARTER ? 32'768
                                                                                  : 65'536;
    // std::min keeps the last read inside the frame should a size not divide evenly. One failed
    // read ends the grab, and no file is written from a partial frame.
    for (std::size_t at = 0; at < frame.size(); at += chunk) {
        if (!camera.kit().bulk_in(
                std::span(frame).subspan(at, std::min(chunk, frame.size() - at)))) {
            err << "qvxcam: reading the frame failed (" << at << " of " << frame.size()
                << " bytes arrived)\n";
            return EXIT_LINK_FAILED;
        }
    }

    // Three bytes for each pixel after conversion, which matches the 24 bits used for saving.
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 3);
    // run_converter takes a histogram for every mode; the grab does not use it afterwards.
    pipeline::Histogram histogram{};
    pipeline::run_converter(pipeline::still_converter_for(request.mode), picture.data(),
                            frame.data(), frame.size(), histogram,
                            pipeline::EFFECT_INITIAL_THRESHOLD);
    // At high speed the camera sends the bottom row first, at full speed the top row first.
    pipeline::Bitmap bitmap;
    // The sign of the height carries the row order in a bitmap header: positive means bottom row
    // first, negative top row first. A full frame has 768 at high speed and -768 at full speed; a
    // wrong sign would turn the picture upside down.
    const auto header = pipeline::make_bitmap_info_header(width, high ? height : -height, 2834);
    if (const int filled = bitmap.fill(header, picture); filled != pipeline::BITMAP_SUCCESS) {
        err << "qvxcam: the picture could not be made: " << bitmap_failure(filled) << '\n';
        return EXIT_LINK_FAILED;
    }
    // Second half of the effect: the converter worked on the raw frame, and this works on the
    // finished bitmap. Rotation and sharpness keep their initial values, as the command line has
    // no words for them.
    const int effect = pipeline::apply_library_effect(
        bitmap, pipeline::library_effect_for(request.mode), pipeline::EFFECT_INITIAL_ROTATION,
        pipeline::EFFECT_INITIAL_SHARPNESS);
    if (effect != pipeline::BITMAP_SUCCESS) {
        err << "qvxcam: the effect " << static_cast<int>(request.mode)
            << " could not be applied: " << bitmap_failure(effect) << '\n';
        return EXIT_LINK_FAILED;
    }
    // The JPEG factor is passed for both formats. Only a failure here gives EXIT_WRITE_FAILED;
    // earlier picture errors return EXIT_LINK_FAILED.
    const int saved = bitmap.save(request.path, request.format, 24, pipeline::JPEG_BEST_FACTOR);
    if (saved != pipeline::BITMAP_SUCCESS) {
        err << "qvxcam: cannot write " << request.path << ": " << write_failure(request.path, saved)
            << '\n';
        return EXIT_WRITE_FAILED;
    }
    out << "saved " << width << " x " << height << " to " << request.path << '\n';
    return EXIT_OK;
}

// The order of the members matters: the link is given a reference to the host, and members are
// destroyed in reverse, so the link goes first.
struct Session {
    ToolHost host;
    std::unique_ptr<link::CameraLink> link;
    explicit Session(std::ostream& err) : host(err) {}
};

}  // namespace

bool parse_command_word(std::string text, std::uint32_t& word) {
    // from_chars does not accept a 0x prefix, so it is cut off by hand. A bare "0x" is left as it
    // is and fails below at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    // Eight hex digits fill 32 bits exactly, so a longer text is refused even if its extra digits
    // are zeros.
    if (text.empty() || text.size() > 8) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
    // The end must be reached as well, otherwise "12g" would pass as 0x12. The word may already be
    // changed when this returns false, so callers must not use it then.
    return ec == std::errc{} && end == text.data() + text.size();
}

bool parse_effect_mode(const std::string& text, std::uint8_t& mode) {
    // Names are tried first, then a decimal number. The mode is written only on success, so the
    // caller's default survives a refusal.
    for (const auto& m : MODE_NAMES) {
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return false;
    // The graph modes are accepted too; a still has no graph, so they grab as their base mode.
    const bool known = value == pipeline::EFFECT_NORMAL_HISTOGRAM ||
                       value == pipeline::EFFECT_BW_HISTOGRAM ||
                       std::any_of(std::begin(MODE_NAMES), std::end(MODE_NAMES),
                                   [value](const ModeName& m) { return m.mode == value; });
    // The number was compared at its full width before this cast; cast first, 300 would have
    // become 44.
    if (known) mode = static_cast<std::uint8_t>(value);
    return known;
}

// Sorts the arguments into options and words, in any order. An empty result means success;
// otherwise it is the text for the user, and parsed is only partly filled.
std::string parse_tool_arguments(const std::vector<std::string>& args, ToolArguments& parsed) {
    parsed = ToolArguments{};
    bool words_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument or a lone "-" counts as a word, and so does everything after "--". A
        // file name that begins with a dash can be given that way.
        if (words_only || arg.size() < 2 || arg[0] != '-') {
            parsed.words.push_back(arg);
        } else if (arg == "--") {
            words_only = true;
        } else if (arg == "-h" || arg == "--help") {
            parsed.help = true;
        } else if (arg == "-v" || arg == "--version") {
            parsed.version = true;
        } else if (arg == "--camera" || arg.rfind("--camera=", 0) == 0) {
            std::string value;
            if (arg == "--camera") {
                // The next word is the value, unless it is an option itself.
                if (i + 1 < args.size() && !args[i + 1].starts_with('-')) value = args[++i];
            } else {
                // Nine characters make up "--camera=".
                value = arg.substr(9);
            }
            if (value.empty()) return "--camera needs a value: usb or sim[:OPTIONS]";
            // When the option is repeated, the last one counts.
            parsed.camera = value;
        } else {
            return "unknown option \"" + arg + "\"";
        }
    }
    return {};
}

int run_camera_tool(const std::vector<std::string>& all_args, std::ostream& out,
                    std::ostream& err) {
    ToolArguments parsed;
    // Argument errors come before help and version, so "--help --bad" reports the unknown option.
    if (const std::string error = parse_tool_arguments(all_args, parsed); !error.empty()) {
        err << "qvxcam: " << error << '\n' << TRY_HELP;
        return EXIT_USAGE;
    }
    if (parsed.help) {
        out << USAGE;
        return EXIT_OK;
    }
    if (parsed.version) {
        out << "qvxcam " << QVX_VERSION << '\n';
        return EXIT_OK;
    }
    if (parsed.words.empty()) {
        err << USAGE;
        return EXIT_USAGE;
    }
    const std::vector<std::string>& args = parsed.words;
    // An empty string means that no --camera was given, as the parser lets no empty value through;
    // the backends' own choice then applies.
    const std::string choice = parsed.camera.empty() ? backends::camera_choice() : parsed.camera;
    const std::string command = args[0];
    link::CommandWord word = 0;
    std::uint32_t zoom_ms = 500;
    GrabRequest grab_request;
    if (command == "status") {
        if (args.size() != 1) {
            err << "qvxcam: status takes no arguments (got \"" << args[1] << "\")\n";
            return EXIT_USAGE;
        }
    } else if (command == "send" || command == "query") {
        // Tested before the word is parsed, so the message can name the surplus argument.
        if (args.size() > 2) {
            err << "qvxcam: " << command << " takes one command word (got also \"" << args[2]
                << "\")\n";
            return EXIT_USAGE;
        }
        // The size test comes first and guards args[1]; with no word at all, nothing is parsed.
        if (args.size() != 2 || !parse_command_word(args[1], word)) {
            err << "qvxcam: " << command << " needs one command word of up to 8 hex digits"
                << (args.size() == 2 ? " (got \"" + args[1] + "\")" : std::string()) << '\n';
            return EXIT_USAGE;
        }
    } else if (command == "zoom") {
        // The count is checked first, so args[1] exists when it is compared. "stop" takes no time,
        // so a third word after it is an error.
        if (args.size() < 2 || args.size() > 3 ||
            (args[1] != "tele" && args[1] != "wide" && args[1] != "stop") ||
            (args[1] == "stop" && args.size() == 3)) {
            err << "qvxcam: zoom needs tele, wide or stop (tele and wide take an optional MS)"
                << (args.size() > 3 ? " and nothing more (got also \"" + args[3] + "\")"
                                    : std::string())
                << '\n';
            return EXIT_USAGE;
        }
        if (args.size() == 3) {
            const auto& ms = args[2];
            const auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), zoom_ms);
            // Signs, trailing characters and overflow all fail here. The limit caps the sleep, and
            // with it the time the zoom runs, at one minute.
            if (ec != std::errc{} || end != ms.data() + ms.size() || zoom_ms > 60'000) {
                err << "qvxcam: zoom time must be 0 to 60000 milliseconds (got \"" << ms << "\")\n";
                return EXIT_USAGE;
            }
        }
    } else if (command == "grab") {
        if (args.size() < 3 || args.size() > 4) {
            err << "qvxcam: grab needs a size (full, half or quarter), a file and an optional "
                   "mode"
                << (args.size() > 4 ? " (got also \"" + args[4] + "\")" : std::string()) << '\n';
            return EXIT_USAGE;
        }
        for (const auto& size : GRAB_SIZES) {
            if (args[1] == size.name) grab_request.size = &size;
        }
        // The pointer stays null when no name matched.
        if (!grab_request.size) {
            err << "qvxcam: grab size must be full, half or quarter (got \"" << args[1] << "\")\n";
            return EXIT_USAGE;
        }
        grab_request.path = args[2];
        // The ending alone decides the format; anything but these three endings is refused before
        // the camera is touched.
        if (ends_with(grab_request.path, ".jpg") || ends_with(grab_request.path, ".jpeg")) {
            grab_request.format = pipeline::FILE_FORMAT_JPEG;
        } else if (!ends_with(grab_request.path, ".bmp")) {
            err << "qvxcam: the file must end in .bmp, .jpg or .jpeg (got \"" << args[2] << "\")\n";
            return EXIT_USAGE;
        }
        if (args.size() == 4 && !parse_effect_mode(args[3], grab_request.mode)) {
            err << "qvxcam: unknown effect mode \"" << args[3] << "\"\n";
            return EXIT_USAGE;
        }
    } else {
        err << "qvxcam: unknown command \"" << command << "\"\n" << TRY_HELP;
        return EXIT_USAGE;
    }

    // Declared before the session, so it is released only after the link has been destroyed.
    // Another program cannot take the lock while this one still has the device.
    platform::InstanceLock lock;
    if (!lock.held()) {
        // Both causes return the same code, but the text tells a lock held by another program from
        // one that could not be made.
        err << "qvxcam: "
            << (lock.taken_by_other() ? "another program is using the camera (" + lock.path() + ")"
                                      : lock.error())
            << '\n';
        return EXIT_BUSY;
    }

    std::string why;
    auto kit = backends::make_camera_kit(choice, &why);
    if (!kit) {
        err << "qvxcam: " << why << '\n';
        return EXIT_USAGE;
    }
    Session session(err);
    // Taken before the move leaves kit empty; it is needed to ask for the reason when opening
    // fails.
    link::UsbKit* raw_kit = kit.get();
    session.link = std::make_unique<link::CameraLink>(std::move(kit), session.host);
    auto& camera = *session.link;
    if (!camera.open_device()) {
        err << "qvxcam: no camera: " << raw_kit->open_error() << '\n';
        return EXIT_NO_CAMERA;
    }
    const auto finish = [&](int code) {
        // Waits first, because a posted command may fail on a worker after post_command has
        // returned. Only then is the host's flag final, and it overrides the code passed in.
        camera.wait_workers();
        return session.host.failed() ? EXIT_LINK_FAILED : code;
    };

    if (command == "status") {
        out << "camera: open (" << choice << ")\n";
        if (!camera.wait_camera_ready()) {
            // link_ok tells a camera that kept answering "not ready" from a link that broke during
            // the wait.
            err << "qvxcam: the camera did not become ready"
                << (camera.link_ok.load() ? " within 101 polls" : " (the link failed)") << '\n';
            return EXIT_NOT_READY;
        }
        const bool high = camera.detect_bus_speed() != 0;
        // Checked before anything is printed, so a speed found over a broken link is not shown as
        // a fact.
        if (session.host.failed()) return finish(EXIT_LINK_FAILED);
        out << "bus: " << (high ? "USB 2.0 high speed" : "USB 1.1 full speed") << '\n';
        out << "memory functions: " << (camera.memory_functions_off.load() ? "off" : "on") << '\n';
        print_camera_state(
            out, link::CameraStateWord{camera.query_command(link::CMD_QUERY_CAMERA_STATE)});
        print_image_state(out,
                          link::ImageStateWord{camera.query_command(link::CMD_QUERY_IMAGE_STATE)});
        const std::uint32_t zoom = camera.query_command(link::CMD_QUERY_ZOOM);
        // An unusable reply leaves the zoom line out and is not treated as an error. The bus speed
        // is passed on because it has a part in what counts as digital zoom.
        if (link::zoom_reply_usable(zoom)) {
            const auto position = link::value_of(zoom);
            out << "zoom: " << position
                << (link::zoom_is_digital(position, high) ? " (digital)" : "") << '\n';
        }
        out << "iris: " << link::value_of(camera.query_command(link::CMD_QUERY_IRIS)) << '\n';
        return finish(EXIT_OK);
    }
    if (command == "send") {
        // Posted without a reply to read; whether it failed is learnt in finish() alone.
        camera.post_command(word);
        return finish(EXIT_OK);
    }
    if (command == "query") {
        const std::uint32_t reply = camera.query_command(word);
        // After a failure the reply has no meaning, so nothing goes to the output and a script
        // cannot take it for an answer.
        if (session.host.failed()) return finish(EXIT_LINK_FAILED);
        out << hex(reply) << '\n';
        return finish(EXIT_OK);
    }
    if (command == "grab") return finish(grab(camera, grab_request, out, err));
    // zoom
    if (args[1] == "stop") {
        camera.post_command(link::CMD_STOP);
        return finish(EXIT_OK);
    }
    // Asks the camera on each call, so the positions before and after are two separate readings.
    const auto position = [&] {
        return link::value_of(camera.query_command(link::CMD_QUERY_ZOOM));
    };
    const auto before = position();
    camera.query_command(link::make_command(
        link::FN_ZOOM, args[1] == "tele" ? link::ARG_ZOOM_TELE : link::ARG_ZOOM_WIDE));
    // The camera goes on zooming until it is told to stop, so this sleep is the length of the
    // zoom. With 0 the stop follows the start at once.
    platform::sleep_ms(zoom_ms);
    camera.query_command(link::CMD_STOP);
    const auto after = position();
    // One check covers all four exchanges, since the flag stays set; the stop has been sent by
    // then in any case.
    if (session.host.failed()) return finish(EXIT_LINK_FAILED);
    out << "zoom: " << before << " -> " << after << '\n';
    return finish(EXIT_OK);
}

}  // namespace qvx::tools
