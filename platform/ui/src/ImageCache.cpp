/*
 * Keeps pictures under string keys in two layers, a map in memory and JPEG files in one folder. A
 * lookup by imageForKey() tries memory first and then disk, copying a disk hit back into memory; a
 * store fills memory and, when asked, the disk. removeImage() drops a key from both layers,
 * clearMemory() leaves the files. No lock guards the map, so callers must not use it from two
 * threads at once.
 */
#include "platform/ui/ImageCache.h"

#include "TidewellLog.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <cstdio>
#include <system_error>

namespace platform::ui {

ImageCache::ImageCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

ImageCache& ImageCache::shared() {
    static ImageCache cache(platform::Paths::documentsDirectory().parent_path() / "ImageCache");
    return cache;
}

std::filesystem::path ImageCache::diskPathForKey(const std::string& key) const {
    // Hashing gives a file name of fixed length, 64 hex digits plus .jpg, with no slashes in it,
    // whatever characters the key holds.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex();
    return folder_ / (digest.toStdString() + ".jpg");
}

bool ImageCache::storeImage(const QImage& image, const std::string& key, bool toDisk) {
    if (image.isNull()) {
        return false;
    }
    memory_[key] = image;
    if (!toDisk) {
        return true;
    }
    // Memory already has the picture at this point, so false here means only that the file was not
    // written.
    return writeImageFile(image, diskPathForKey(key));
}

bool ImageCache::writeImageFile(const QImage& image, const std::filesystem::path& path) {
    if (image.isNull()) {
        return false;
    }
    std::error_code ec;
    // The error code is not looked at, because the open below fails when the folder is missing.
    std::filesystem::create_directories(path.parent_path(), ec);
    // Written beside and renamed over, so a reader never meets half a file.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "JPEG", 90) || !file.commit()) {
        TidewellLog_Print("ui", QNTR::Log::kError, "ImageCache: could not write %s", path.c_str());
        return false;
    }
    return true;
}

QImage ImageCache::imageFromMemoryCache(const std::string& key) const {
    auto it = memory_.find(key);
    return it == memory_.end() ? QImage() : it->second;
}

QImage ImageCache::imageFromDiskCache(const std::string& key) const {
    const std::filesystem::path path = diskPathForKey(key);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {};
    }
    QImageReader reader(QString::fromStdString(path.string()), "JPEG");
    QImage image = reader.read();
    if (image.isNull()) {
        TidewellLog_Print("ui", QNTR::Log::kNotice, "ImageCache: dropped %s, which is no picture (%s)", path.c_str(),
                          reader.errorString().toUtf8().constData());
        // An undecodable file is deleted so that the next lookup is a plain miss.
        std::filesystem::remove(path, ec);
    }
    return image;
}

QImage ImageCache::imageForKey(const std::string& key) {
    QImage image = imageFromMemoryCache(key);
    if (image.isNull()) {
        image = imageFromDiskCache(key);
        if (!image.isNull()) {
            memory_[key] = image;
        }
    }
    return image;
}

void ImageCache::removeImage(const std::string& key) {
    memory_.erase(key);
    std::error_code ec;
    std::filesystem::remove(diskPathForKey(key), ec);
}

void ImageCache::clearMemory() { memory_.clear(); }

}  // namespace platform::ui
