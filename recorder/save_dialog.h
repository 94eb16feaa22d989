#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>
#include <string>

namespace qvx::recorder {

// The save dialog of a recording: Qt's own dialog (alike on every desktop), without owner, the
// filter "AVI File(*.avi)", "avi" added to a name typed without it, a question before an
// existing file is replaced. It accepts only a file in a folder that exists: a name in a
// missing folder gets the dialog's notice, and the dialog stays open.
class RecordingFileDialog : public QFileDialog {
    Q_OBJECT
  public:
    // Opens in `folder` with the name "sample".
    explicit RecordingFileDialog(const QString& folder);

  public slots:
    void accept() override;
};

// Asks for each recording's file. The first dialog of a run opens in the program's start
// folder, every later one where the last chosen file went, and always with the name "sample".
// (Qt's dialog would open wherever any file dialog of the process was last, which is nothing a
// person can tell.) Dialog thread only.
class RecordingFileChooser {
  public:
    RecordingFileChooser();
    // Modal; the chosen path, or nothing when the person cancelled.
    std::optional<std::string> choose();
    // Where the next dialog opens.
    const QString& folder() const { return folder_; }

  private:
    QString folder_;
};

}  // namespace qvx::recorder
