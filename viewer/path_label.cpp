#include "viewer/path_label.h"

#include <QPainter>
#include <QStyle>

namespace qvx::viewer {

namespace {

// Room for a short path, so that an empty label does not collapse.
constexpr int HINT_CHARACTERS = 30;

}  // namespace

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
    // A folder's name is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PathLabel::set_path(const QString& path) {
    setText(path);
    setToolTip(path);
    update();
}

QString PathLabel::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize PathLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(
        fontMetrics().averageCharWidth() * HINT_CHARACTERS + margins.left() + margins.right(),
        QLabel::sizeHint().height());
}

QSize PathLabel::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown_text(), foregroundRole());
}

}  // namespace qvx::viewer
