// Pictures by text key: kept in memory, and on disk as JPEG files whose names come from a hash
// of the key, so any key (slashes, colons, plus signs) makes a plain file name. A disk file that
// does not read as a picture counts as no picture and is removed; what is stored elsewhere is
// never touched.
//
// Main thread only.
#pragma once

#include <QImage>

#include <filesystem>
#include <map>
#include <string>

namespace platform::ui {

class ImageCache {
public:
    // A cache whose disk store is `folder` (created when the first picture is written).
    explicit ImageCache(std::filesystem::path folder);

    // The application's cache: its disk store is "ImageCache" beside the Documents folder.
    static ImageCache& shared();

    // Keeps the picture in memory and, when `toDisk`, writes it to the disk store; false when a
    // null picture was given or the file could not be written (the memory copy stays).
    bool storeImage(const QImage& image, const std::string& key, bool toDisk = true);
    // The picture in memory, or a null picture.
    QImage imageFromMemoryCache(const std::string& key) const;
    // The picture on disk, or a null picture; a damaged file is removed. A picture read here is
    // not put into memory.
    QImage imageFromDiskCache(const std::string& key) const;
    // Memory first, then disk (a picture found on disk is then kept in memory too).
    QImage imageForKey(const std::string& key);
    void removeImage(const std::string& key);
    void clearMemory();

    // The disk file of a key: the SHA-256 of the key in hex, with ".jpg".
    std::filesystem::path diskPathForKey(const std::string& key) const;

    // Encodes the picture as the disk store keeps it and writes it to `path` (written beside
    // and renamed over, its folder made when missing); false when nothing was written. Touches
    // no cache state, so any thread may call it: a caller that keeps the picture in memory on
    // the main thread can leave the encoding and the write to a worker.
    static bool writeImageFile(const QImage& image, const std::filesystem::path& path);

private:
    std::filesystem::path folder_;
    std::map<std::string, QImage> memory_;
};

}  // namespace platform::ui
