#include "output/print_job.h"

#include <QImage>
#include <QPainter>

#include "output/picture_bitmap.h"
#include "output/print_messages.h"
#include "pipeline/bitmap.h"

namespace qvx::output {

int run_print_job(PrintDevice& device, const QImage& picture, link::ViewMode view_mode,
                  const PageChoice& page, int copies, const MessageReport& report) {
    if (!device.start_document(PRINT_DOCUMENT_NAME)) {
        report(APT00001);
        return 0;
    }
    int pages_printed = 0;
    // Ends the document after a failure: what was printed is handed over, an empty document is
    // dropped. The failure has been reported; a second one at the end is not.
    const auto fail = [&](const StillMessage& message) {
        report(message);
        if (pages_printed > 0) {
            (void)device.end_document();
        } else {
            device.abort_document();
        }
        return 0;
    };

    const DeviceSheet sheet = device.sheet();
    const Placement place = device_placement(paper_layout(page), sheet.paper, page.margins,
                                             page.position, sheet.width, sheet.height);

    pipeline::Bitmap bitmap;  // freed on every path
    switch (make_picture_bitmap(bitmap, picture, view_mode)) {
        case PictureBitmapResult::CREATE_FAILED:
            return fail(APT00002);
        case PictureBitmapResult::FILL_FAILED:
            return fail(APT00003);
        case PictureBitmapResult::DONE:
            break;
    }

    // A picture without size cannot be printed; found out before a page is opened, so that no
    // blank sheet comes out.
    if (copies > 0 && (place.width <= 0 || place.height <= 0)) return fail(APT00005);
    for (int copy = 0; copy < copies; ++copy) {
        if (!device.start_page()) return fail(APT00004);
        QPainter& painter = device.page_painter();
        if (bitmap.print(painter, static_cast<int>(place.x), static_cast<int>(place.y),
                         static_cast<int>(place.width),
                         static_cast<int>(place.height)) != &painter) {
            return fail(APT00005);
        }
        if (!device.end_page()) return fail(APT00006);
        ++pages_printed;
    }
    bitmap.free();
    if (pages_printed == 0) {
        device.abort_document();
        return 1;
    }
    if (!device.end_document()) {
        report(APT00006);
        return 0;
    }
    return 1;
}

}  // namespace qvx::output
