/*
 * Runs the acquisitions of one open device: start() grabs a still and converts it completely, then
 * read() hands it out in pieces until the end of the file. The state, the picture, the count of
 * delivered bytes and the select pipe change together, and end_acquisition() resets them.
 * Cancelling goes through a counter in the camera session: start() notes its value, and read()
 * takes a different value as a cancel. Options and buttons pass through control_option().
 */
#include "sane/scanner.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "sane/debug_log.h"
#include "sane/still_picture.h"

namespace qvx::sane {

Scanner::Scanner(std::unique_ptr<CameraSession> camera) : camera_(std::move(camera)) {}

// Uses camera_ without a check, as the other methods do, so the constructor must be given a
// session.
Scanner::~Scanner() {
    cancel();
}

const SANE_Option_Descriptor* Scanner::option_descriptor(SANE_Int option) const {
    return options_.descriptor(option);
}

SANE_Status Scanner::control_option(SANE_Int option, SANE_Action action, void* value,
                                    SANE_Int* info) {
    // Cleared first, so button presses and refused calls report no flags.
    if (info) *info = 0;
    const SANE_Option_Descriptor* d = options_.descriptor(option);
    if (!d) return SANE_STATUS_INVAL;
    switch (action) {
        case SANE_ACTION_GET_VALUE:
            return options_.get(option, value);
        case SANE_ACTION_SET_VALUE:
            // Buttons have to be caught before set(), which refuses their type. `value` is not
            // looked at for them.
            if (const auto pressed = camera_button(option)) {
                // The camera's own functions act at once; a picture already grabbed keeps what it
                // shows, the next one shows the change.
                const bool sent = pressed->hold_ms == 0
                                      ? camera_->send(pressed->word)
                                      : camera_->hold(pressed->word, pressed->hold_ms);
                if (!sent) debug(DEBUG_ERROR, std::string("the camera did not take ") + d->name);
                return sent ? SANE_STATUS_GOOD : SANE_STATUS_IO_ERROR;
            }
            return options_.set(option, value, info);
        case SANE_ACTION_SET_AUTO:
            return SANE_STATUS_INVAL;  // no option has an automatic value
    }
    return SANE_STATUS_INVAL;
}

SANE_Status Scanner::get_parameters(SANE_Parameters* params) const {
    if (!params) return SANE_STATUS_INVAL;
    // Exact before a scan too: the options alone decide the picture's size and format.
    *params = scan_parameters(state_ == State::IDLE ? options_.request() : scan_);
    return SANE_STATUS_GOOD;
}

// scan_ keeps its old content, which does no harm: get_parameters() reads it only outside IDLE.
void Scanner::end_acquisition() {
    state_ = State::IDLE;
    picture_ = {};
    delivered_ = 0;
    select_.close();
}

SANE_Status Scanner::start() {
    end_acquisition();
    // Taken before the grab, so a cancel() arriving from here on hits this scan, while earlier
    // ones no longer count.
    cancel_mark_ = camera_->cancel_count();
    const ScanRequest request = options_.request();
    RawStill still;
    switch (camera_->grab(request.frame, cancel_mark_, still)) {
        case GrabResult::DONE:
            break;
        case GrabResult::CANCELLED:
            debug(DEBUG_INFO, "the grab was cancelled");
            return SANE_STATUS_CANCELLED;
        case GrabResult::LINK_LOST:
            debug(DEBUG_ERROR, "the camera is gone; close the device and open it again");
            return SANE_STATUS_IO_ERROR;
    }
    try {
        picture_ = make_scan_picture(*still.bytes, still.format, still.bottom_up, request);
    } catch (const std::bad_alloc&) {
        // Running out of memory ends up as an empty picture, the same result as a failed
        // conversion, and one check below answers both.
        picture_ = {};
    }
    if (picture_.empty()) return SANE_STATUS_NO_MEM;
    scan_ = request;
    // Set only once a picture exists; each failure above leaves the state IDLE.
    state_ = State::READING;
    // A missing pipe does not stop the scan: read() works without it, and get_select_fd() answers
    // UNSUPPORTED.
    if (!select_.open()) debug(DEBUG_ERROR, "no pipe for the select descriptor");
    return SANE_STATUS_GOOD;
}

SANE_Status Scanner::read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
    if (length) *length = 0;
    if (!data || !length || max_length < 0) return SANE_STATUS_INVAL;
    if (state_ == State::IDLE) return SANE_STATUS_INVAL;
    // Checked before FINISHED, so a cancel after the last byte is still reported, once; after that
    // the state is IDLE and read() gives INVAL.
    if (camera_->cancel_count() != cancel_mark_) {
        end_acquisition();
        return SANE_STATUS_CANCELLED;
    }
    if (state_ == State::FINISHED) return SANE_STATUS_EOF;
    if (delivered_ == picture_.size()) {
        state_ = State::FINISHED;
        picture_ = {};
        select_.close();
        return SANE_STATUS_EOF;
    }
    // A full colour frame has 1024 x 768 x 3 = 2359296 bytes: with a 32768-byte buffer, 72 calls
    // deliver it and the 73rd gives EOF.
    const std::size_t n =
        std::min(static_cast<std::size_t>(max_length), picture_.size() - delivered_);
    std::memcpy(data, picture_.data() + delivered_, n);
    delivered_ += n;
    *length = static_cast<SANE_Int>(n);
    if (delivered_ == picture_.size()) select_.close_write_end();
    return SANE_STATUS_GOOD;
}

// Leaves state_ and the picture alone, since it may interrupt a read() halfway; the clearing up is
// left to read() or start().
void Scanner::cancel() {
    camera_->request_cancel();
}

SANE_Status Scanner::set_io_mode(SANE_Bool non_blocking) {
    if (state_ != State::READING) return SANE_STATUS_INVAL;
    if (non_blocking != SANE_TRUE && non_blocking != SANE_FALSE) return SANE_STATUS_INVAL;
    // Both modes are the same here: read() never waits, the picture is already in memory.
    return SANE_STATUS_GOOD;
}

SANE_Status Scanner::get_select_fd(SANE_Int* fd) {
    if (!fd) return SANE_STATUS_INVAL;
    if (state_ != State::READING) return SANE_STATUS_INVAL;
    if (select_.fd() < 0) return SANE_STATUS_UNSUPPORTED;
    *fd = select_.fd();
    return SANE_STATUS_GOOD;
}

}  // namespace qvx::sane
