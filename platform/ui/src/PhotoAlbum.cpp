/*
 * Saves a picture as a JPEG under a time-based name in a folder. saveNow() does the work on the
 * calling thread: encode in memory, write a temporary file in the target folder, flush it, then
 * move it to a free name, so a final name never stands for a half-written picture and never
 * replaces an existing one. The save() overloads run that on a pool thread and post the result to
 * the main queue. On failure the result's error text holds the reason.
 */
#include "platform/ui/PhotoAlbum.h"

#include "platform/MainQueue.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageWriter>
#include <QThreadPool>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform::ui {

namespace fs = std::filesystem;

namespace {

std::string systemError(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// write() may take only part of the bytes, so the loop moves on by what it took; EINTR means a
// signal came first and the call is repeated.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// Moves `from` to `to` unless `to` exists: true when moved; false with errno EEXIST when the
// name is taken, another errno on failure. Falls back to a hard link where the file system
// cannot rename without replacing.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These codes mean the flag or the call is not supported; the rest, EEXIST among them, are
    // real answers and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    // link() also fails with EEXIST when the name is taken, so the caller's test works for both
    // ways.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

PhotoAlbum::Result PhotoAlbum::saveNow(const QImage& image, const fs::path& folder) {
    Result result;
    if (image.isNull()) {
        result.error = "no picture to save";
        return result;
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(kJpegQuality);
        if (!writer.write(image)) {
            result.error = "JPEG encoding failed: " + writer.errorString().toStdString();
            return result;
        }
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        result.error = "no pictures folder at " + folder.string();
        return result;
    }

    // Placed in the target folder, so the later rename or link stays on one file system.
    std::string temporary = (folder / ".snapshot-XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        result.error = systemError("cannot write in the pictures folder", errno);
        return result;
    }
    // A picture like any other, not a private temporary file.
    ::fchmod(fd, 0644);
    const bool written = writeAll(fd, jpeg) && ::fsync(fd) == 0;
    // Saved at once, as close() and unlink() may change errno.
    const int writeErrno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        result.error = systemError("cannot write the picture", writeErrno);
        return result;
    }

    const std::string stem =
        "IMG_" + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    // Tries stem.jpg, then stem-2.jpg, stem-3.jpg and so on; only EEXIST leads to the next name,
    // any other error ends the save.
    for (int n = 1; n <= kMaxNamesPerSecond; ++n) {
        const fs::path candidate = folder / (n == 1 ? stem + ".jpg" : stem + "-" + std::to_string(n) + ".jpg");
        if (moveWithoutReplacing(temporary, candidate)) {
            result.file = candidate;
            return result;
        }
        if (errno != EEXIST) {
            const int code = errno;
            ::unlink(temporary.c_str());
            result.error = systemError("cannot name the picture", code);
            return result;
        }
    }
    ::unlink(temporary.c_str());
    result.error = "no free picture name for " + stem;
    return result;
}

namespace {

// Saves on a pool thread into the folder `folder()` names there (finding the default folder
// touches the disk too), then completes on the main queue.
void saveOffMainThread(const QImage& image, std::function<fs::path()> folder, PhotoAlbum::Completion completion) {
    QThreadPool::globalInstance()->start(
        [image, folder = std::move(folder), completion = std::move(completion)]() mutable {
            PhotoAlbum::Result result;
            // An exception leaving the pool task would end the program, so it becomes an error
            // result and the completion still runs.
            try {
                result = PhotoAlbum::saveNow(image, folder());
            } catch (const std::exception& e) {
                result.error = e.what();
            }
            MainQueue::main().post([result = std::move(result), completion = std::move(completion)] {
                if (completion) {
                    completion(result);
                }
            });
        });
}

}  // namespace

void PhotoAlbum::save(const QImage& image, Completion completion) {
    saveOffMainThread(
        image, [] { return Paths::picturesDirectory(); }, std::move(completion));
}

void PhotoAlbum::save(const QImage& image, fs::path folder, Completion completion) {
    saveOffMainThread(
        image, [folder = std::move(folder)] { return folder; }, std::move(completion));
}

}  // namespace platform::ui
