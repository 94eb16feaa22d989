#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>

namespace qvx::viewer {

// The resource numbers of one key's faces; 0 means the key has no such face.
struct Faces {
    int up = 0;
    int pressed = 0;
    int disabled = 0;
    int focused = 0;
};

// An owner-drawn key of the viewer: it paints one face of the skin, chosen by state. The
// precedence is disabled, then focused (only keys that have a focused face), then pressed,
// then up; a key without a disabled face paints its up or pressed face when disabled.
//
// The Capture key has a live and a frozen set; it paints the set that matches the frozen state
// remembered at its last pressed or disabled drawing, so that the face changes when the user
// acts on it and not half-way through a frame. A toggle key (the view panel's Size key) has a
// second set that it paints whenever its flag is set at the drawing.
class SkinButton : public QAbstractButton {
    Q_OBJECT
  public:
    SkinButton(QWidget* parent, int control_id, const Faces& faces);

    int control_id() const { return control_id_; }
    void set_frozen_faces(const Faces& frozen, std::function<bool()> frozen_now);
    void set_flag_faces(const Faces& flag_set, std::function<bool()> flag_now);
    // The face the key paints in its present state (0: none).
    int current_face() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int choose_face() const;

    int control_id_;
    Faces faces_;
    Faces frozen_faces_;
    bool has_frozen_set_ = false;
    bool follows_flag_ = false;  // the second set follows the flag at every drawing
    std::function<bool()> frozen_now_;
    mutable bool remembered_frozen_ = false;
};

// A picture of the skin shown at a fixed place (a background, an indicator, a prompt).
class SkinPicture : public QWidget {
    Q_OBJECT
  public:
    SkinPicture(QWidget* parent, int control_id, const QString& face_name);
    int control_id() const { return control_id_; }
    const QString& face_name() const { return face_name_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int control_id_;
    QString face_name_;
};

}  // namespace qvx::viewer
