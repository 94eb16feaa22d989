#pragma once

#include <QDialog>

namespace qvx::recorder {

// The About box: the program's icon, its name and version line, and OK.
class CAboutDlg : public QDialog {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace qvx::recorder
