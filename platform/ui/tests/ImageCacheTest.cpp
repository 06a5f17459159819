// The image cache: memory first, then JPEG files on disk named from a hash of the key; a damaged
// file reads as no picture and is removed, and other files are never touched.
#include "platform/ui/ImageCache.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

namespace platform::ui {
namespace {

// Drives an ImageCache against a real folder under the system's temporary directory. SetUp and
// TearDown both delete that folder, so leftovers of a run that died early cannot turn a miss into
// a hit. To tell a memory hit from a disk hit, the tests open a second cache on the same folder,
// clear the memory, or look at the file that diskPathForKey names.
class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the test name keeps
        // tests within one program apart.
        folder_ =
            std::filesystem::temp_directory_path() / ("imagecache-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static QImage solid(QColor colour) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    std::filesystem::path folder_;
};

TEST_F(ImageCacheTest, PicturesComeBackFromMemoryThenFromDisk) {
    const std::string key = "0011223344556677+00:11:22:33:44:55+node/1+2";
    {
        ImageCache cache(folder_);
        EXPECT_TRUE(cache.imageForKey(key).isNull());
        ASSERT_TRUE(cache.storeImage(solid(QColor(200, 40, 40)), key));
        EXPECT_FALSE(cache.imageFromMemoryCache(key).isNull());
        EXPECT_EQ(cache.diskPathForKey(key).parent_path(), folder_) << "a key's slashes make no folders";
        EXPECT_TRUE(std::filesystem::exists(cache.diskPathForKey(key)));
    }
    // Shares the files with the first cache but not its memory, so the next picture can only come
    // from disk.
    ImageCache later(folder_);
    EXPECT_TRUE(later.imageFromMemoryCache(key).isNull());
    const QImage back = later.imageFromDiskCache(key);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(64, 48));
    const QColor centre = back.pixelColor(32, 24);
    // JPEG is lossy, so the colour is only near the stored one: a red from 192 to 208 passes for
    // 200.
    EXPECT_NEAR(centre.red(), 200, 8);
    EXPECT_NEAR(centre.green(), 40, 8);
    EXPECT_TRUE(later.imageFromDiskCache(key + "x").isNull()) << "another key is another file";
    EXPECT_FALSE(later.imageForKey(key).isNull());
    EXPECT_FALSE(later.imageFromMemoryCache(key).isNull()) << "found on disk, then kept in memory";
}

TEST_F(ImageCacheTest, DamagedFileReadsAsNothingAndIsDropped) {
    ImageCache cache(folder_);
    const std::string key = "damaged";
    ASSERT_TRUE(cache.storeImage(solid(Qt::green), key));
    // Without this the memory copy would answer imageForKey and the damaged file would never be
    // read.
    cache.clearMemory();
    const auto path = cache.diskPathForKey(key);
    const auto neighbour = folder_ / "keep.txt";
    std::ofstream(neighbour) << "not ours";
    for (const std::string& damage : {std::string("\xFF\xD8\xFF garbage"), std::string()}) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the read. The second pass creates the file anew, since the first one ended with it
        // removed.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damage;
        EXPECT_TRUE(cache.imageForKey(key).isNull());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(std::filesystem::exists(neighbour));
}

TEST_F(ImageCacheTest, RemovalAndRefusals) {
    ImageCache cache(folder_);
    EXPECT_FALSE(cache.storeImage(QImage(), "null"));
    EXPECT_TRUE(cache.storeImage(solid(Qt::blue), "memory only", false));
    EXPECT_FALSE(std::filesystem::exists(cache.diskPathForKey("memory only")));
    ASSERT_TRUE(cache.storeImage(solid(Qt::blue), "both"));
    cache.removeImage("both");
    EXPECT_TRUE(cache.imageForKey("both").isNull());
    EXPECT_FALSE(std::filesystem::exists(cache.diskPathForKey("both")));
    // A disk store that cannot be made keeps the memory copy and says so.
    std::filesystem::create_directories(folder_);
    // A plain file stands where a parent folder would be needed, so "file/sub" cannot be created.
    std::ofstream(folder_ / "file") << "x";
    ImageCache blocked(folder_ / "file" / "sub");
    EXPECT_FALSE(blocked.storeImage(solid(Qt::red), "k"));
    EXPECT_FALSE(blocked.imageFromMemoryCache("k").isNull());
}

}  // namespace
}  // namespace platform::ui
