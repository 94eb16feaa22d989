/*
 * Finds the camera key under a screen position in a table built once from the dialog's controls,
 * and gives the command word to queue.
 */
#include "recorder/held_keys.h"

#include <QPushButton>
#include <QRect>

#include "recorder/dialog_controls.h"

namespace qvx::recorder {

HeldKeys::HeldKeys(const DialogControls& c)
    : keys_{{{c.tele, link::make_command(link::FN_ZOOM, link::ARG_ZOOM_TELE)},
             {c.wide, link::make_command(link::FN_ZOOM, link::ARG_ZOOM_WIDE)},
             {c.focus_far, link::make_command(link::FN_FOCUS, link::ARG_FOCUS_FAR)},
             {c.focus_near, link::make_command(link::FN_FOCUS, link::ARG_FOCUS_NEAR)},
             {c.bright_minus, link::make_command(link::FN_IRIS, link::ARG_IRIS_MINUS)},
             {c.bright_plus, link::make_command(link::FN_IRIS, link::ARG_IRIS_PLUS)}}} {}

std::optional<link::CommandWord> HeldKeys::word_for(QPoint global, bool press) const {
    for (const Key& key : keys_) {
        // Worked out on every call because the window may have moved since the last one;
        // mapToGlobal puts the button's corner in the same coordinates as the cursor.
        const QRect screen(key.button->mapToGlobal(QPoint(0, 0)), key.button->size());
        if (screen.contains(global)) return press ? key.word : link::CMD_STOP;
    }
    return std::nullopt;
}

}  // namespace qvx::recorder
