/*
 * Gets a picture into a BMP or JPEG file and reduces each outcome to 1 or 0. Save As settles the
 * format from the title, the quick save is fixed to JPEG, and both end in write_bitmap, which
 * picks the source of the bytes and reports a failed write. A failure is reported once, at the
 * step that finds it; the functions above only pass the 0 on. No state is kept between calls.
 */
#include "output/still_save.h"

#include <QImage>
#include <cstdio>
#include <system_error>
#include <vector>

#include "output/picture_bitmap.h"
#include "pipeline/atomic_file.h"
#include "pipeline/bitmap.h"

namespace qvx::output {
namespace {

// A placeholder: Bitmap::save does not use the quality of a BMP.
constexpr int BMP_QUALITY = 0;
constexpr int JPEG_QUALITY = pipeline::JPEG_BEST_FACTOR;  // 2: the best the library offers

// Changes only A to Z, without the locale, so the bytes of a multi-byte character in a title pass
// through as they are.
char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The JPEG of a camera frame, written as the bitmap layer writes its own files (atomically).
bool write_camera_jpeg(const pipeline::CameraFrame& camera, std::int32_t pels_per_meter,
                       const std::filesystem::path& path) {
    std::vector<std::uint8_t> file;
    // The encoder's settings take libjpeg's scale, whereas Bitmap::save takes the factor itself.
    // Factor 2 becomes 95 - 0 * 94 / 253 = 95.
    const pipeline::JpegSettings settings{pipeline::jpeg_quality_for_factor(JPEG_QUALITY),
                                          pels_per_meter};
    // The JPEG is complete in memory before the disk is touched; a failed encoding skips the
    // write.
    return pipeline::encode_jpeg(camera, settings, file) &&
           pipeline::write_file_atomically(path, file);
}

int write_bitmap(const pipeline::Bitmap& bitmap, const std::filesystem::path& path,
                 SaveFormat format, const MessageReport& report,
                 const pipeline::CameraFrame* camera) {
    bool written = false;
    // A size mismatch is not an error: with a 1024 x 768 frame and a 512 x 384 bitmap, the JPEG is
    // made from the bitmap.
    if (format == SaveFormat::JPEG && camera != nullptr && camera->width == bitmap.width() &&
        camera->height == bitmap.height()) {
        written = write_camera_jpeg(*camera, bitmap.x_pels_per_meter(), path);
    } else {
        const SaveArguments arguments = save_arguments(format);
        // The comparison must be with BITMAP_SUCCESS, because the error codes are negative and
        // would count as true.
        written =
            bitmap.save(path, arguments.format, 24, arguments.quality) == pipeline::BITMAP_SUCCESS;
    }
    if (!written) {
        report(AIG00004);
        return 0;
    }
    return 1;
}

}  // namespace

SaveArguments save_arguments(SaveFormat format) {
    return format == SaveFormat::BMP ? SaveArguments{pipeline::FILE_FORMAT_BMP, BMP_QUALITY}
                                     : SaveArguments{pipeline::FILE_FORMAT_JPEG, JPEG_QUALITY};
}

std::optional<SaveFormat> format_for_title(std::string_view title) {
    // Without this check the unsigned size() - 3 would wrap around and substr would throw. No dot
    // is required: "scanbmp" asks for a BMP.
    if (title.size() < 3) return std::nullopt;
    std::string end(title.substr(title.size() - 3));
    for (char& c : end) c = lower_ascii(c);
    if (end == "bmp") return SaveFormat::BMP;
    if (end == "jpg") return SaveFormat::JPEG;
    return std::nullopt;
}

std::optional<PictureSize> picture_size_for(link::ViewMode view_mode) {
    // The higher bits are ignored, so 0x12 counts as 2, while a combination such as 3 has no size.
    switch (view_mode & 0x0F) {
        case 1:
            return PictureSize{1024, 768};
        case 2:
            return PictureSize{512, 384};
        case 4:
            return PictureSize{256, 192};
        default:
            return std::nullopt;
    }
}

std::filesystem::path quick_save_path(const std::filesystem::path& folder, const std::tm& local) {
    char name[96];
    // tm_year counts from 1900 and tm_mon from 0, so January is printed as 01. The precision in
    // %2.2d gives the leading zeros.
    std::snprintf(name, sizeof name, "%4d%2.2d%2.2d_%2.2d%2.2d%2.2d.jpg", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return folder / name;
}

int save_bitmap_as(const pipeline::Bitmap& bitmap, const SaveAsChoice& choice,
                   const MessageReport& report, const pipeline::CameraFrame* camera) {
    const std::optional<SaveFormat> format = format_for_title(choice.title);
    if (!format) {
        report(AIG00003);
        return 0;
    }
    return write_bitmap(bitmap, choice.path, *format, report, camera);
}

int save_picture_as(const QImage& picture, link::ViewMode view_mode, const SaveAsChoice& choice,
                    const MessageReport& report) {
    pipeline::Bitmap bitmap;
    switch (make_picture_bitmap(bitmap, picture, view_mode)) {
        case PictureBitmapResult::CREATE_FAILED:
            report(AIG00002);
            return 0;
        case PictureBitmapResult::FILL_FAILED:
            report(AIG00001);
            return 0;
        case PictureBitmapResult::DONE:
            break;
    }
    // No camera frame is passed, so a JPEG is encoded from the bitmap just made.
    return save_bitmap_as(bitmap, choice, report);
}

int quick_save_bitmap(const pipeline::Bitmap& bitmap, const std::filesystem::path& folder,
                      const std::tm& local, const MessageReport& report,
                      const pipeline::CameraFrame* camera) {
    std::error_code ignored;
    // The error_code overload keeps an existing or refused folder from throwing.
    std::filesystem::create_directory(folder, ignored);
    return write_bitmap(bitmap, quick_save_path(folder, local), SaveFormat::JPEG, report, camera);
}

std::tm local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads share no static buffer.
    localtime_r(&now, &local);
    return local;
}

}  // namespace qvx::output
