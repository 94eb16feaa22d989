#pragma once

// The print job: one page per copy with the frozen picture at its place, on any printer that
// offers the steps of PrintDevice. No widgets here; the messages go to `report`.

#include <string_view>

#include "link/stream_types.h"
#include "output/print_layout.h"
#include "output/still_save.h"

class QImage;
class QPainter;

namespace qvx::output {

// The device's pixels over the whole sheet (its origin is the sheet's top-left corner) and the
// sheet itself in hundredths of a millimetre, as printed (landscape is the wider one).
struct DeviceSheet {
    int width = 0;
    int height = 0;
    PaperSize paper;
};

// A printer as the job drives it. Every call blocks on the calling thread (the job's) until the
// printer or its queue has answered; none is called from two threads at once.
class PrintDevice {
  public:
    virtual ~PrintDevice() = default;
    // Starts a document of that name. False: nothing was started, there is nothing to end.
    virtual bool start_document(std::string_view name) = 0;
    // The sheet of the started document.
    virtual DeviceSheet sheet() const = 0;
    // Starts the next page. False: the page could not be started.
    virtual bool start_page() = 0;
    // Paints on the page between start_page and end_page.
    virtual QPainter& page_painter() = 0;
    // Finishes the page. False: it could not be finished.
    virtual bool end_page() = 0;
    // Finishes the document and hands it over: to the print queue, or to the file it was printed
    // to. False: it was not handed over.
    virtual bool end_document() = 0;
    // Drops a started document of which no page was finished, so that no blank sheet comes out.
    virtual void abort_document() = 0;
};

// Prints `copies` pages of the picture (Format_BGR888, top row first, of the size that
// `view_mode` gives) at the place that `page` asks for. Returns 1 when every page was printed and
// the document handed over, 0 after a failure, which `report` has received (one message per
// job). After a failure the pages already printed stay printed; a document without any is
// dropped.
int run_print_job(PrintDevice& device, const QImage& picture, link::ViewMode view_mode,
                  const PageChoice& page, int copies, const MessageReport& report);

}  // namespace qvx::output
