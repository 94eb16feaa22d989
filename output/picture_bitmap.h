#pragma once

// A converted picture (Format_BGR888, top row first) put into a library bitmap of the size that
// its view mode gives, as the save and the print of a converted picture both need it.

#include "link/stream_types.h"

class QImage;

namespace qvx::pipeline {
class Bitmap;
}

namespace qvx::output {

enum class PictureBitmapResult {
    DONE,
    CREATE_FAILED,  // the view mode gives no size, or the bitmap could not be created
    FILL_FAILED,    // the picture does not have that size and layout, or no memory
};

// Creates `bitmap` at the view mode's size and fills it through a bottom-up device-independent
// bitmap, as the imaging library is given one.
PictureBitmapResult make_picture_bitmap(pipeline::Bitmap& bitmap, const QImage& picture,
                                        link::ViewMode view_mode);

}  // namespace qvx::output
