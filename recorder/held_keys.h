#pragma once

#include <QPoint>
#include <array>
#include <optional>

#include "link/command_set.h"

class QPushButton;

namespace qvx::recorder {

struct DialogControls;

// The recorder's six held camera keys, found by where the cursor is rather than by which
// widget has the mouse, so that a press sends the key's word once and a release over any of
// the six sends FN_STOP once, while a release elsewhere sends nothing.
class HeldKeys {
  public:
    explicit HeldKeys(const DialogControls& controls);
    // The word a left-button press (or release) at `global` (screen coordinates) queues, if
    // any. The first key whose screen rectangle holds the point wins, in the order Tele, Wide,
    // Far, Near, Brt. -, Brt. +.
    std::optional<link::CommandWord> word_for(QPoint global, bool press) const;

  private:
    struct Key {
        QPushButton* button;
        link::CommandWord word;
    };
    std::array<Key, 6> keys_;
};

}  // namespace qvx::recorder
