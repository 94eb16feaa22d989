#pragma once

// Writing the frozen picture to a file: the Save As rules (the format follows the end of the
// chosen name) and the quick save (a JPEG named by the local time in the quick-save folder).
// No widgets here: the caller asks for the file and shows the messages that `report` receives.
//
// Every operation runs on the caller's thread, blocks for the file I/O, and returns 1 when the
// file was written and 0 otherwise, after reporting why (nothing is reported for what the
// caller decided, such as a cancelled dialog). A failed write leaves no partial file and keeps
// an existing file of that name as it was (pipeline/atomic_file.h).

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/stream_types.h"
#include "output/still_messages.h"
#include "pipeline/jpeg_encoder.h"

class QImage;

namespace qvx::pipeline {
class Bitmap;
}

namespace qvx::output {

using MessageReport = std::function<void(const StillMessage&)>;

enum class SaveFormat { BMP, JPEG };

// The imaging library's save arguments for a format.
struct SaveArguments {
    int format = 0;
    int quality = 0;
    friend bool operator==(const SaveArguments&, const SaveArguments&) = default;
};
SaveArguments save_arguments(SaveFormat format);

// The format that a file title asks for: its last three characters, lower-cased, are "bmp" or
// "jpg". Anything else (".jpeg", ".png", a title of fewer than three characters) asks for none.
std::optional<SaveFormat> format_for_title(std::string_view title);

// The size of the frozen picture in a view mode, by its low four bits (1, 2 or 4); nothing for
// any other mode.
struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
std::optional<PictureSize> picture_size_for(link::ViewMode view_mode);

// What the Save As dialog answered: the full path and the file title (its name with the
// extension, as the dialog gave it).
struct SaveAsChoice {
    std::filesystem::path path;
    std::string title;
};

// The quick-save file for a moment: YYYYMMDD_HHMMSS.jpg inside `folder`.
std::filesystem::path quick_save_path(const std::filesystem::path& folder, const std::tm& local);

// Save As of a library bitmap (effects included) to the chosen file. `camera`, when given, is
// the camera's frame that the bitmap shows as it is (no effect): a JPEG is then encoded from the
// frame's YCbCr directly (pipeline/jpeg_encoder.h), with the bitmap's resolution; a BMP, and
// every save without it, is written from the bitmap. A frame of another size than the bitmap
// is not used.
int save_bitmap_as(const pipeline::Bitmap& bitmap, const SaveAsChoice& choice,
                   const MessageReport& report, const pipeline::CameraFrame* camera = nullptr);

// Save As of a converted picture (Format_BGR888, top row first) of the size that `view_mode`
// gives: it is put into a bitmap of its own first.
int save_picture_as(const QImage& picture, link::ViewMode view_mode, const SaveAsChoice& choice,
                    const MessageReport& report);

// Quick save: creates `folder` (one level; a failure, for instance because it exists, is left
// to the write to find out) and writes the bitmap as a JPEG named by `local`, from `camera`
// when given as for save_bitmap_as. A second quick save within the same second replaces the
// first file.
int quick_save_bitmap(const pipeline::Bitmap& bitmap, const std::filesystem::path& folder,
                      const std::tm& local, const MessageReport& report,
                      const pipeline::CameraFrame* camera = nullptr);

// The local time now, for quick_save_bitmap.
std::tm local_time_now();

}  // namespace qvx::output
