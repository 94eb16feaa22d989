#include "recorder/save_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace qvx::recorder {

RecordingFileDialog::RecordingFileDialog(const QString& folder) : QFileDialog(nullptr) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, false);
    setDefaultSuffix(QStringLiteral("avi"));
    setNameFilter(QStringLiteral("AVI File(*.avi)"));
    setDirectory(folder);
    selectFile(QStringLiteral("sample"));
}

void RecordingFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !files.first().isEmpty()) {
        const QFileInfo chosen(files.first());
        // A folder's own name opens it, as in Qt's dialog; a file needs its folder to be there.
        if (!chosen.isDir() && !QFileInfo(chosen.absolutePath()).isDir()) {
            // Qt's own words for a missing folder, in whatever language Qt speaks here.
            QMessageBox::warning(this, windowTitle(),
                                 QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                 "correct directory name was given.")
                                     .arg(chosen.absolutePath()));
            return;
        }
    }
    QFileDialog::accept();
}

RecordingFileChooser::RecordingFileChooser() : folder_(QDir::currentPath()) {}

std::optional<std::string> RecordingFileChooser::choose() {
    RecordingFileDialog dialog(folder_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString path = dialog.selectedFiles().front();
    folder_ = QFileInfo(path).absolutePath();
    return path.toStdString();
}

}  // namespace qvx::recorder
