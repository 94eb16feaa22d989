#include "stream/stream_test_support.h"

#include "pipeline/render/library_bitmap.h"

namespace qvx::test {

int RecordingStillOutput::save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode view,
                                      bool quick) {
    QImage picture = render::LibraryBitmap::picture_of(bitmap);
    const QSize size = picture.size();
    record({"save_bitmap", size, view, quick, std::move(picture)});
    return 1;
}

}  // namespace qvx::test
