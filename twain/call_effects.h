#pragma once

#include <string_view>
#include <vector>

#include "twain/box_presenter.h"
#include "twain/scan_front.h"

namespace qvx::twain {

// What one DS_Entry call does after the data source has let go of its lock, in this order: the
// front's part of the call, then the message boxes. A box blocks until the user closes it and
// the front may call back into the source, so neither may run under the lock.
struct CallEffects {
    enum class Front { NONE, ENABLE, DISABLE, RELEASE };
    Front front = Front::NONE;
    EnableRequest enable;
    std::vector<SourceBox> boxes;

    void box(std::string_view caption, std::string_view text, void* owner,
             BoxIcon icon = BoxIcon::INFORMATION) {
        boxes.push_back({std::string(caption), std::string(text), icon, owner});
    }
};

}  // namespace qvx::twain
