#pragma once

// Marks a text that the user sees for Qt's translation tools: lupdate reads QVX_TEXT as
// QT_TRANSLATE_NOOP (the build passes -tr-function-alias), the compiler sees the plain literal,
// so the layers without Qt mark their texts too. The texts stay the program's own (the Korean
// ones as they stand); a window or box translates them where it shows them, in the context
// given here, which is "qvx" for every text of the programs.
#define QVX_TEXT(context, text) text
