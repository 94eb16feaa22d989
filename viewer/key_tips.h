#pragma once

class QAbstractButton;

namespace qvx::viewer {

// The windows whose keys are described; each numbers its keys by its own control ids.
enum class KeyWindow { MAIN, PANEL, MINI_BAR, IMAGE_PROCESSING };

// Gives a key its tool tip and its accessible name (what a screen reader reads for a face that
// is only a picture): what the key does, in the program's language. Window thread.
void describe_key(QAbstractButton& key, KeyWindow window, int control);

// The key's description as the program's own text (before translation); null for a key the
// table does not know.
const char* key_description(KeyWindow window, int control);

}  // namespace qvx::viewer
