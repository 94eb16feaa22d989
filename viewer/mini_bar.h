#pragma once

#include <QWidget>
#include <map>

#include "viewer/front_profile.h"
#include "viewer/skin_button.h"

namespace qvx::viewer {

class Viewer;

// The mini control bar: 108 x 106 at the screen's top right corner in the full-size views,
// with zoom, white balance, capture, save, print, the image processing dialog and the way back
// to the half view.
class MiniBar : public QWidget {
    Q_OBJECT
  public:
    MiniBar(QWidget* owner, Viewer& viewer, const FrontProfile& profile);

    SkinButton* key(int control) const;
    void set_enabled(int control, bool enable);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SkinButton* add_key(int control, const Faces& faces, QRect place);

    Viewer& viewer_;
    const FrontProfile& profile_;
    QWidget* client_;
    std::map<int, SkinButton*> keys_;
};

}  // namespace qvx::viewer
