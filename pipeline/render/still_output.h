#pragma once

#include <QImage>

#include "link/stream_types.h"
#include "pipeline/jpeg_encoder.h"

namespace qvx::pipeline {
class Bitmap;
}

namespace qvx::render {

// Saving and printing the frozen picture, called by the frozen-picture threads on their own
// thread while `frozen` is set; each call blocks until its dialogs and the file or print job are
// done. The still-output module implements it; tests record the calls. The view mode says the
// picture's size by its low four bits (1 when a full frame is shown shrunk in the half or
// quarter view). Every call returns 1 on success and 0 otherwise; failures have already been
// shown, and the callers ignore the result.
class StillOutput {
  public:
    virtual ~StillOutput() = default;
    // The frozen library bitmap, library effect included: Save As (quick false) or quick save.
    // `camera` is the camera's frame the bitmap was converted from, when the bitmap shows it
    // as it is (colour, no effect), so that a JPEG can be encoded from it directly; nullptr
    // otherwise. Both stay valid for the call.
    virtual int save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode view_mode, bool quick,
                            const pipeline::CameraFrame* camera) = 0;
    // A converted picture (Format_BGR888, upright): Save As (the full-speed path).
    virtual int save_picture(const QImage& picture, link::ViewMode view_mode, bool quick) = 0;
    // A converted picture, printed with the program's page setup.
    virtual int print_picture(const QImage& picture, link::ViewMode view_mode) = 0;
    // Window thread, at the program's end before the stream threads are joined: closes any open
    // dialog, answers every waiting call as if it was cancelled and cancels the calls to come,
    // so that no frozen-picture thread keeps waiting for a person.
    virtual void cancel_dialogs() {}
};

}  // namespace qvx::render
