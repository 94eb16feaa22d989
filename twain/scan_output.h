#pragma once

#include "pipeline/render/still_output.h"
#include "twain/scan_front.h"

namespace qvx::twain {

// The view panel's still output: what the viewer's frozen-picture threads save becomes the scan,
// and what they print goes nowhere. Save (the scan key) hands the frozen still, as it is shown,
// to the data source's scan action (ScanSink::deliver_scan: MSG_XFERREADY); the source keeps its
// own copy, so the picture may go live again at once. Print is inert: the request is taken and
// nothing is printed, so that it never holds up the next Save.
//
// Called on the frozen-picture threads; the sink may run the application's callback before it
// returns.
class ScanOutput : public render::StillOutput {
  public:
    explicit ScanOutput(ScanSink& sink) : sink_(sink) {}

    // The high-speed still (the library bitmap of the frozen picture). 1 when the application was
    // told, 0 when the source refused it (not enabled, or an earlier still still waits). The
    // camera's frame is not used: the transfers hand out the bitmap's RGB.
    int save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode view_mode, bool quick,
                    const pipeline::CameraFrame* camera) override;
    // The full-speed still (upright, Format_BGR888), the same way.
    int save_picture(const QImage& picture, link::ViewMode view_mode, bool quick) override;
    // Nothing: the data source prints nothing. Returns 0 at once.
    int print_picture(const QImage& picture, link::ViewMode view_mode) override;

  private:
    ScanSink& sink_;
};

}  // namespace qvx::twain
