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
#include "output/print_job.h"
#include "output/qt_print_device.h"
#include "viewer/settings_store.h"
#include "viewer/skin.h"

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
        if (!parts_.print_chooser) parts_.print_chooser = choose_with_print_dialogs;
        if (!parts_.post) {
            own_post_ = std::make_unique<desktop::GuiPost>();
            parts_.post = [post = own_post_.get()](std::function<void()> work) {
                post->post(std::move(work));
            };
        }
    }

    int save_bitmap(const pipeline::Bitmap& bitmap, link::ViewMode, bool quick,
                    const pipeline::CameraFrame* camera) override {
        if (quick) {
            const std::string folder = quick_save_folder_or_default(parts_.quick_save_folder());
            if (folder == default_quick_save_folder()) {
                // The default folder lies in the user's pictures folder, which a new account
                // may not have yet; a folder the user chose is created one level only.
                std::error_code ignored;
                std::filesystem::create_directories(std::filesystem::path(folder).parent_path(),
                                                    ignored);
            }
            return output::quick_save_bitmap(bitmap, folder, output::local_time_now(), report(),
                                             camera);
        }
        const std::optional<output::SaveAsChoice> choice = ask_for_file();
        if (!choice) return 0;
        return output::save_bitmap_as(bitmap, *choice, report(), camera);
    }

    // Only the Save As comes here: there is no quick save at full speed.
    int save_picture(const QImage& picture, link::ViewMode view_mode, bool) override {
        const std::optional<output::SaveAsChoice> choice = ask_for_file();
        if (!choice) return 0;
        return output::save_picture_as(picture, view_mode, *choice, report());
    }

    int print_picture(const QImage& picture, link::ViewMode view_mode) override {
        // The dialogs show the picture while this thread waits; a copy of its own keeps it
        // alive for them whatever this thread does after a cancel.
        std::optional<output::PrintChoice> choice =
            ask<output::PrintChoice>([this, shown = picture] {
                return parts_.print_chooser(owner(), shown, print_position_);
            });
        if (!choice) return 0;
        output::QtPrintDevice device(*choice->printer, choice->setup.tray);
        return output::run_print_job(device, picture, view_mode, choice->setup.page, choice->copies,
                                     report());
    }

    void cancel_dialogs() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            if (pending_) pending_->answered = true;
        }
        answered_.notify_all();
        if (QWidget* shown_by = owner()) {
            for (QFileDialog* dialog : shown_by->findChildren<QFileDialog*>(SAVE_AS_DIALOG_NAME)) {
                dialog->reject();
            }
            output::close_print_dialogs(shown_by);
        }
    }

  private:
    // One question for the window thread.
    struct Question {
        bool answered = false;  // guarded by mutex_
    };

    output::MessageReport report() {
        return [this](const output::StillMessage& message) {
            parts_.messages.show_unowned_message(
                std::string(message.caption), std::string(message.text), link::MessageIcon::ERROR);
        };
    }

    QWidget* owner() const { return parts_.owner ? parts_.owner() : nullptr; }

    std::optional<output::SaveAsChoice> ask_for_file() {
        return ask<output::SaveAsChoice>([this] { return parts_.chooser(owner()); });
    }

    // Runs `question` on the window thread and waits for its answer; nothing once cancelled.
    template <class Answer>
    std::optional<Answer> ask(std::function<std::optional<Answer>()> question) {
        if (QThread::currentThread() == window_thread_) {
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) return std::nullopt;
            }
            return question();
        }
        auto asked = std::make_shared<Question>();
        // Written on the window thread before `answered` is set, read here after it was; a
        // cancel sets `answered` without an answer, and a late one is dropped.
        auto answer = std::make_shared<std::optional<Answer>>();
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return std::nullopt;
            pending_ = asked;
        }
        parts_.post([this, asked, answer, question = std::move(question)] {
            {
                std::lock_guard lock(mutex_);
                if (asked->answered) return;
            }
            std::optional<Answer> given = question();
            {
                std::lock_guard lock(mutex_);
                // A cancel while the dialog was open has answered already.
                if (asked->answered) return;
                *answer = std::move(given);
                asked->answered = true;
            }
            answered_.notify_all();
        });
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [&] { return asked->answered; });
        pending_.reset();
        return std::move(*answer);
    }

    StillOutputParts parts_;
    QThread* const window_thread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::shared_ptr<Question> pending_;                                      // guarded by mutex_
    bool cancelled_ = false;                                                 // guarded by mutex_
    output::PrintPosition print_position_ = output::PRINT_POSITION_DEFAULT;  // window thread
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

std::optional<output::PrintChoice> choose_with_print_dialogs(QWidget* owner, const QImage& picture,
                                                             output::PrintPosition& position) {
    return output::choose_print(owner, picture, position,
                                [](int face) { return Skin::face(face); });
}

std::unique_ptr<render::StillOutput> make_still_output(StillOutputParts parts) {
    return std::make_unique<StillOutputActions>(std::move(parts));
}

std::string quick_save_folder_or_default(const std::string& stored) {
    return stored.empty() ? default_quick_save_folder() : stored;
}

}  // namespace qvx::viewer
