/*
 * Builds the recorder's about box entirely in the constructor: an icon, one line of text and an OK
 * button in a row, at a fixed size.
 */
#include "recorder/about_dialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "recorder/recorder_messages.h"

namespace qvx::recorder {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    // Passing the size means the conversion does not rely on a terminating NUL.
    setWindowTitle(
        QString::fromUtf8(ABOUT_CAPTION.data(), static_cast<qsizetype>(ABOUT_CAPTION.size())));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/recorder/qvxavicap.xpm")).pixmap(32, 32));
    auto* line = new QLabel(
        QString::fromUtf8(ABOUT_LINE.data(), static_cast<qsizetype>(ABOUT_LINE.size())), this);
    line->setObjectName(QStringLiteral("about_line"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    // As the default button, OK also answers the Enter key.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(line, 1);
    row->addWidget(ok);
    setLayout(row);
    // Comes last, since the size hint depends on the font and the finished layout.
    setFixedSize(sizeHint());
}

}  // namespace qvx::recorder
