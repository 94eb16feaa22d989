#pragma once

#include <QPixmap>
#include <QString>

namespace qvx::viewer {

// The faces and pictures of the viewer's windows, by resource number (key faces, backgrounds,
// the icon) or by the control that shows them (indicator pictures, the main window's skin, the
// splash picture). They are compiled in under :/skin/; a folder named by QVX_SKIN_DIR may hold
// PNG files of the same names that replace single faces. Window thread only.
class Skin {
  public:
    static QPixmap face(int resource);
    static QPixmap picture(int control);
    static QPixmap named(const QString& name);
    // True when the compiled-in skin holds the face (a missing face draws nothing).
    static bool has(const QString& name);
};

}  // namespace qvx::viewer
