// The photo album: every save is a new JPEG file holding the picture, never replacing a file,
// leaving no partial file behind, with its completion on the main queue; a folder that cannot
// be written reports an error.
#include "platform/ui/PhotoAlbum.h"

#include "UITestSupport.h"
#include "platform/Paths.h"

#include <QDateTime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

class PhotoAlbumTest : public uitest::UITest {
protected:
    // The folder name joins the process id and the test name, so parallel runs and neighbouring
    // tests never share a directory.
    void SetUp() override {
        UITest::SetUp();
        folder_ = fs::temp_directory_path() / ("photoalbum-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left. The folder is not created
        // here: a test that needs it beforehand calls create_directories itself, and the others
        // make save() create it.
        fs::remove_all(folder_);
    }
    void TearDown() override {
        fs::remove_all(folder_);
        UITest::TearDown();
    }

    static QImage solid(QColor colour) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    // Saves and waits for the completion, which must come on this (the main) thread.
    PhotoAlbum::Result saveAndWait(const QImage& image, std::optional<fs::path> folder) {
        // Stays empty until the completion runs, which tells "not called yet" apart from a result
        // that carries an error.
        std::optional<PhotoAlbum::Result> result;
        std::thread::id ranOn;
        auto completion = [&](const PhotoAlbum::Result& r) {
            result = r;
            ranOn = std::this_thread::get_id();
        };
        // An empty folder selects the overload without one, so the default pictures folder is
        // used.
        if (folder)
            PhotoAlbum::save(image, *folder, completion);
        else
            PhotoAlbum::save(image, completion);
        EXPECT_FALSE(result.has_value());  // never inside save()
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        EXPECT_EQ(ranOn, std::this_thread::get_id());
        // If the wait ran out, the caller gets a result with an empty path and this text instead
        // of a read from an empty optional.
        return result.value_or(PhotoAlbum::Result{{}, "no completion"});
    }

    std::vector<fs::path> filesIn(const fs::path& folder) const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        // Directory iteration has no defined order, so the paths are sorted to make listings
        // comparable.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Reads the file back and returns its middle pixel, (32, 24) for a 64 x 48 picture. An
    // unreadable file fails the test and yields 0, because EXPECT does not stop the function.
    static QRgb centre(const fs::path& file) {
        const QImage back(QString::fromStdString(file.string()));
        EXPECT_FALSE(back.isNull()) << file;
        return back.isNull() ? 0 : back.pixel(back.width() / 2, back.height() / 2);
    }

    // JPEG is lossy, so each channel may be off by up to 11: a red of 200 accepts 189 to 211.
    static bool near(QRgb a, QColor b) {
        return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12 &&
               std::abs(qBlue(a) - b.blue()) < 12;
    }

    fs::path folder_;
};

TEST_F(PhotoAlbumTest, EachSaveIsANewJpegHoldingThePicture) {
    const PhotoAlbum::Result first = saveAndWait(solid(QColor(200, 30, 30)), folder_);
    ASSERT_TRUE(first.ok()) << first.error;
    const PhotoAlbum::Result second = saveAndWait(solid(QColor(30, 30, 200)), folder_);
    ASSERT_TRUE(second.ok()) << second.error;

    EXPECT_NE(first.file, second.file);  // within the same second too
    // The listing is sorted, hence min before max. Comparing the whole folder also shows that no
    // temporary file was left beside the two pictures.
    EXPECT_EQ(filesIn(folder_),
              (std::vector<fs::path>{std::min(first.file, second.file), std::max(first.file, second.file)}));
    EXPECT_EQ(first.file.extension(), ".jpg");
    EXPECT_TRUE(near(centre(first.file), QColor(200, 30, 30)));
    EXPECT_TRUE(near(centre(second.file), QColor(30, 30, 200)));
    // The extension alone proves nothing about the content, so the first bytes are checked against
    // the JPEG start marker. A file shorter than that leaves zeros in the array and fails.
    std::ifstream in(first.file, std::ios::binary);
    unsigned char magic[3] = {};
    in.read(reinterpret_cast<char*>(magic), 3);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_EQ(magic[2], 0xFF);
}

TEST_F(PhotoAlbumTest, AFileAlreadyUnderTheNameIsKept) {
    fs::create_directories(folder_);
    // Whatever second the save lands in, its first choice of name is taken.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<fs::path> taken;
    // Takes the names for now, one second later and two seconds later. Starting at 10:00:00 these
    // end in 100000, 100001 and 100002, so a save that crosses a second boundary still meets a
    // taken name. The pattern must match the one save() uses, or no collision happens and the test
    // proves nothing.
    for (int s = 0; s < 3; ++s) {
        taken.push_back(folder_ /
                        ("IMG_" + now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString() + ".jpg"));
        std::ofstream(taken.back()) << "keep me";
    }
    const PhotoAlbum::Result saved = saveAndWait(solid(Qt::green), folder_);
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(std::count(taken.begin(), taken.end(), saved.file), 0);
    for (const fs::path& file : taken) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "keep me") << file;
    }
    EXPECT_EQ(filesIn(folder_).size(), taken.size() + 1);
}

TEST_F(PhotoAlbumTest, FailuresAreReportedAndLeaveNoFile) {
    fs::create_directories(folder_);
    // A directory cannot be made below a plain file whatever the user's rights, so this failure
    // also occurs when the tests run as root.
    std::ofstream(folder_ / "plain-file") << "x";
    struct Case {
        const char* name;
        QImage image;
        fs::path folder;
    };
    const Case cases[] = {
        {"folder under a plain file", solid(Qt::red), folder_ / "plain-file" / "pictures"},
        {"no picture", QImage(), folder_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoAlbum::Result result = saveAndWait(c.image, c.folder);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.file.empty());
        // The second case names a folder that exists, so a partial file written before the picture
        // was refused would show up here.
        EXPECT_EQ(filesIn(folder_), std::vector<fs::path>{folder_ / "plain-file"});
    }
}

TEST_F(PhotoAlbumTest, TheDefaultFolderIsTheUsersPicturesFolder) {
    const char* before = std::getenv("XDG_PICTURES_DIR");
    // Copied because setenv may invalidate the pointer that getenv returned; afterwards `before`
    // only serves to tell unset from set.
    const std::string kept = before ? before : "";
    ::setenv("XDG_PICTURES_DIR", folder_.c_str(), 1);
    const PhotoAlbum::Result saved = saveAndWait(solid(Qt::yellow), std::nullopt);
    // The variable is put back before the first ASSERT, which would leave the test early and let
    // the changed value reach later tests in this process.
    if (before)
        ::setenv("XDG_PICTURES_DIR", kept.c_str(), 1);
    else
        ::unsetenv("XDG_PICTURES_DIR");
    ASSERT_TRUE(saved.ok()) << saved.error;
    EXPECT_EQ(saved.file.parent_path(), folder_ / platform::Paths::applicationName());
    EXPECT_TRUE(fs::exists(saved.file));
}

}  // namespace
