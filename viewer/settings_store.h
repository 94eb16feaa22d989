#pragma once

#include <cstdint>
#include <string>

namespace qvx::viewer {

// The viewer's settings as the program uses them ("QuickCap", "DelayTime", "AlwaysFull",
// "SafeMode"); the options dialog edits them and owns their store.
struct ViewerSettings {
    std::string quick_cap;               // the quick-save folder
    std::uint32_t delay_time_ms = 5000;  // 0: the mini bar never hides
    bool always_full = false;
    bool safe_mode = false;
};

// Reads the stored settings, or the defaults where none are stored. Writes nothing.
ViewerSettings load_viewer_settings();

// The quick-save folder as stored now (read afresh at every quick save), or the default folder
// when none is stored.
std::string stored_quick_save_folder();

// "QuickCap" inside the user's pictures folder.
std::string default_quick_save_folder();

}  // namespace qvx::viewer
