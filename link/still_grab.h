#pragma once

#include <cstdint>
#include <functional>

#include "link/camera_link.h"
#include "link/frame_reader.h"
#include "link/stream_types.h"

namespace qvx::link {

// Why a still grab gave no still.
enum class StillFailure : std::uint8_t {
    NONE,
    NOT_OPEN,     // the device was not open after the frame-size command (or was dropped)
    READ_FAILED,  // a bulk read failed or outlived its watchdog (it was cancelled)
    CANCELLED,    // the caller's cancel check said so
};

// The raw bytes of one still: `format.bytes` bytes as the camera sent them (at high speed the
// bottom row first, at full speed the top row first). Null unless `failure` is NONE.
struct StillBytes {
    StillFailure failure = StillFailure::NONE;
    SharedFrameBytes bytes;
};

// Asked before the frame-size command, before every read and after a failed one: true stops the
// grab with CANCELLED. Called on the grabbing thread.
using StillCancelCheck = std::function<bool()>;

// The camera link's one still grab, as the frozen picture takes a fresh frame of its own: the
// frame-size command for `format` (a failure of it is the caller's to report: the link drops the
// device and shows nothing, see CameraLink::Report::CALLER), then at high speed one bulk read of
// the whole frame into the still, at full speed one read per chunk of `format.chunk_bytes`, each
// on `reader` and watched for BULK_READ_WATCHDOG_MS (the reader cancels a read it gave up on).
// Reports nothing itself: the caller tells the user in its own terms. Blocks for the exchange and
// the reads; `reader` must be running (its thread started) and idle.
StillBytes grab_still(CameraLink& link, FrameReader& reader, const FrameFormat& format,
                      bool high_speed, const StillCancelCheck& cancelled = {});

// As above, on a frame reader of its own whose thread lives for this call only (it returns once a
// read that outlived its watchdog has come back from the kit).
StillBytes grab_still(CameraLink& link, const FrameFormat& format, bool high_speed,
                      const StillCancelCheck& cancelled = {});

}  // namespace qvx::link
