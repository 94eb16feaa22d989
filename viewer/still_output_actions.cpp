#include "viewer/still_output_actions.h"

namespace qvx::viewer {

namespace {

class PendingStillOutput : public render::StillOutput {
public:
    int save_bitmap(const pipeline::Bitmap&, link::ViewMode, bool) override { return 0; }
    int save_picture(const QImage&, link::ViewMode, bool) override { return 0; }
    int print_picture(const QImage&, link::ViewMode) override { return 0; }
};

}  // namespace

std::unique_ptr<render::StillOutput> make_pending_still_output() { return std::make_unique<PendingStillOutput>(); }

}  // namespace qvx::viewer
