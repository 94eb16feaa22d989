#pragma once

#include <QPixmap>
#include <QString>

namespace qvx::viewer {

// The faces and pictures of the viewer's windows, by resource number (key faces, backgrounds,
// the icon) or by the control that shows them (indicator pictures, the main window's skin, the
// splash picture). They are compiled in under :/skin/; a front may bring a skin folder of its own
// in the resources whose faces go first (set_overlay), and a folder named by QVX_SKIN_DIR may
// hold PNG files of the same names that replace single faces of either. Window thread only.
class Skin {
  public:
    static QPixmap face(int resource);
    static QPixmap picture(int control);
    static QPixmap named(const QString& name);
    // True when the compiled-in skin holds the face (a missing face draws nothing).
    static bool has(const QString& name);
    // The front's own skin folder in the resources (":/panel_skin"), looked up before the
    // viewer's; empty for none. Process-wide: one front's windows per process.
    static void set_overlay(const QString& folder);
};

}  // namespace qvx::viewer
