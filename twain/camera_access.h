#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "link/camera_link.h"
#include "link/link_host.h"
#include "link/stream_types.h"
#include "link/usb_kit.h"
#include "twain/scan_picture.h"

// The camera link as the data source uses it. Every call into the link's backend choice
// (the backends table) and its watched bulk reads (the frame reader) is made here and nowhere else
// in the data source, so that a change in either touches this file only.
namespace qvx::twain {

struct CameraConnection {
    std::unique_ptr<link::CameraLink> link;
    link::UsbKit* kit = nullptr;  // the link's backend; null when the choice was malformed
};

// Opens the camera as the programs do at their start: the backend named by `choice` ("usb",
// "sim:OPTIONS"), by QVX_CAMERA when `choice` is empty, else the real camera; the device object
// made and opened once. A malformed choice is said on standard error and leaves a link without
// a device, which find_camera() then reports. Never null.
CameraConnection open_camera(std::string_view choice, link::LinkHost& host);

enum class GrabFailure { NONE, NOT_OPEN, READ_FAILED };

// Grabs one still as the frozen picture does: the frame-size command for `frame`, then at high
// speed one bulk read of the whole frame, at full speed one read per chunk, each watched for
// BULK_READ_WATCHDOG_MS; a read that fails or outlives its watchdog is cancelled. The frame is
// converted colour by colour (the still of the normal mode) into a ScanPicture, bottom row
// first (the camera sends the bottom row first at high speed, the top row first at full speed).
// Blocks for the exchange and the reads.
std::optional<ScanPicture> grab_still(CameraConnection& camera, const link::FrameFormat& frame,
                                      bool high_speed, GrabFailure* failure);

// Makes a grab or a readiness wait in progress end soon: the device object is dropped and the
// frame endpoint's read cancelled. Any thread.
void interrupt_camera(CameraConnection& camera);

}  // namespace qvx::twain
