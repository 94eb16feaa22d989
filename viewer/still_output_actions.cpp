#include "viewer/still_output_actions.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "desktop/gui_post.h"
#include "desktop/message_center.h"
#include "viewer/settings_store.h"

namespace qvx::viewer {

namespace {

constexpr const char* SAVE_AS_DIALOG_NAME = "qvx_save_as";
const QString JPEG_FILTER = QStringLiteral("JPEG File(*.jpg)");
const QString BITMAP_FILTER = QStringLiteral("BITMAP File(*.bmp)");

class StillOutputActions : public render::StillOutput {
  public:
    explicit StillOutputActions(StillOutputParts parts)
        : parts_(std::move(parts)), window_thread_(QThread::currentThread()) {
        if (!parts_.chooser) parts_.chooser = choose_with_save_as_dialog;
        if (!parts_.quick_save_folder) parts_.quick_save_folder = stored_quick_save_folder;
        if (!parts_.post) {
            own_post_ = std::make_unique<desktop::GuiPost>();
            parts_.post = [post = own_post_.get()](std::function<void()> work) {
                post->post(std::move(work));
            };
        }
    }

    int save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode, bool quick) override {
        if (quick) {
            const std::string folder = quick_save_folder_or_default(parts_.quick_save_folder());
            if (folder == default_quick_save_folder()) {
                // The default folder lies in the user's pictures folder, which a new account
                // may not have yet; a folder the user chose is created one level only.
                std::error_code ignored;
                std::filesystem::create_directories(std::filesystem::path(folder).parent_path(),
                                                    ignored);
            }
            return output::quick_save_bitmap(bitmap, folder, output::local_time_now(), report());
        }
        const std::optional<output::SaveAsChoice> choice = ask_for_file();
        if (!choice) return 0;
        return output::save_bitmap_as(bitmap, *choice, report());
    }

    // Only the Save As comes here: there is no quick save at full speed.
    int save_picture(const QImage& picture, link::ViewMode view_mode, bool) override {
        const std::optional<output::SaveAsChoice> choice = ask_for_file();
        if (!choice) return 0;
        return output::save_picture_as(picture, view_mode, *choice, report());
    }

    int print_picture(const QImage&, link::ViewMode) override { return 0; }

    void cancel_dialogs() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            if (pending_) pending_->answered = true;
        }
        answered_.notify_all();
        if (QWidget* owner = parts_.owner ? parts_.owner() : nullptr) {
            for (QFileDialog* dialog : owner->findChildren<QFileDialog*>(SAVE_AS_DIALOG_NAME)) {
                dialog->reject();
            }
        }
    }

  private:
    // One Save As question, answered on the window thread.
    struct Question {
        bool answered = false;
        std::optional<output::SaveAsChoice> choice;
    };

    output::MessageReport report() {
        return [this](const output::StillMessage& message) {
            parts_.messages.show_unowned_message(
                std::string(message.caption), std::string(message.text), link::MessageIcon::ERROR);
        };
    }

    std::optional<output::SaveAsChoice> choose() {
        return parts_.chooser(parts_.owner ? parts_.owner() : nullptr);
    }

    std::optional<output::SaveAsChoice> ask_for_file() {
        if (QThread::currentThread() == window_thread_) {
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) return std::nullopt;
            }
            return choose();
        }
        auto question = std::make_shared<Question>();
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return std::nullopt;
            pending_ = question;
        }
        parts_.post([this, question] { answer(question); });
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [&] { return question->answered; });
        pending_.reset();
        return question->choice;
    }

    // Window thread.
    void answer(const std::shared_ptr<Question>& question) {
        {
            std::lock_guard lock(mutex_);
            if (question->answered) return;
        }
        std::optional<output::SaveAsChoice> choice = choose();
        {
            std::lock_guard lock(mutex_);
            // A cancel while the dialog was open has answered already.
            if (question->answered) return;
            question->choice = std::move(choice);
            question->answered = true;
        }
        answered_.notify_all();
    }

    StillOutputParts parts_;
    QThread* const window_thread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::shared_ptr<Question> pending_;  // guarded by mutex_
    bool cancelled_ = false;             // guarded by mutex_
    // Declared last: destroyed first, so no posted question reaches a half-destroyed object. (The
    // viewer's channel, when given, is destroyed before this object.)
    std::unique_ptr<desktop::GuiPost> own_post_;
};

}  // namespace

QFileDialog* make_save_as_dialog(QWidget* owner) {
    auto* dialog = new QFileDialog(owner);
    dialog->setObjectName(SAVE_AS_DIALOG_NAME);
    // Qt's own dialog behaves alike on every desktop (a portal's may ignore the default suffix).
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({JPEG_FILTER, BITMAP_FILTER});
    dialog->selectNameFilter(JPEG_FILTER);
    // Whatever filter is chosen, a name typed without an extension is saved as a bitmap.
    dialog->setDefaultSuffix(QStringLiteral("bmp"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    return dialog;
}

std::optional<output::SaveAsChoice> choose_with_save_as_dialog(QWidget* owner) {
    QPointer<QFileDialog> dialog = make_save_as_dialog(owner);
    const int result = dialog->exec();
    // The owner may have gone (and taken the dialog with it) while the dialog was open.
    if (!dialog) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty() || files.first().isEmpty()) {
        return std::nullopt;
    }
    const QString path = files.first();
    return output::SaveAsChoice{std::filesystem::path(path.toStdString()),
                                QFileInfo(path).fileName().toStdString()};
}

std::unique_ptr<render::StillOutput> make_still_output(StillOutputParts parts) {
    return std::make_unique<StillOutputActions>(std::move(parts));
}

std::string quick_save_folder_or_default(const std::string& stored) {
    return stored.empty() ? default_quick_save_folder() : stored;
}

}  // namespace qvx::viewer
