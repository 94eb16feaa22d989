#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

namespace qvx::viewer {

// A folder's path on one line that never widens its window: when the path does not fit, the
// middle of it gives way to an ellipsis, so that its start and its last folder stay in sight;
// the tool tip holds the whole path, and so does text().
class PathLabel : public QLabel {
    Q_OBJECT
  public:
    explicit PathLabel(QWidget* parent);
    void set_path(const QString& path);
    // What it paints at its present width.
    QString shown_text() const;

    // As wide as the window allows, whatever the path: the hints do not follow the text.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qvx::viewer
