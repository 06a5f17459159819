// The photo album: each saved picture becomes a new JPEG file in the user's pictures folder.
// A save never replaces a file already there (two saves within the same second get two names)
// and never leaves a partial file under a picture's name: the JPEG is written to a hidden
// temporary file in the same folder, flushed to disk, then moved to a free name in one step.
//
// Threads: save() may be called from the main thread; the encoding and the file work run on a
// pool thread, and the completion runs on the main queue (platform::MainQueue::main()). The
// save owns a copy of the picture (implicitly shared) and of the completion until it has run.
#pragma once

#include <QImage>

#include <filesystem>
#include <functional>
#include <string>

namespace platform::ui {

class PhotoAlbum {
public:
    struct Result {
        std::filesystem::path file;  // the new picture, when saved
        std::string error;           // why not, when not (empty on success)
        bool ok() const { return error.empty(); }
    };
    using Completion = std::function<void(const Result&)>;

    // Into platform::Paths::picturesDirectory().
    static void save(const QImage& image, Completion completion);
    // Into `folder`, made when missing.
    static void save(const QImage& image, std::filesystem::path folder, Completion completion);

    // The same work on the calling thread, for callers already off the main thread.
    static Result saveNow(const QImage& image, const std::filesystem::path& folder);

    static constexpr int kJpegQuality = 90;
    // Names tried per second before giving up: "IMG_<date>_<time>.jpg", then "-2" ... "-999".
    static constexpr int kMaxNamesPerSecond = 999;
};

}  // namespace platform::ui
