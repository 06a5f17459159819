/*
 * Checks where Paths puts the program's folders and which permissions they get. Each test makes a
 * TempHome, which points the environment at a temporary root, then changes variables or writes a
 * file there and asks Paths. The answers follow the environment as it is at each call, so one
 * process can go through many setups.
 */
#include "platform/Paths.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::Paths;
using platformtest::TempHome;

unsigned mode(const fs::path& p) {
    // Zeroed, so that a failed stat yields mode 0 besides the failed check.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type, which st_mode also holds, so a folder can be compared with
    // plain 0700.
    return st.st_mode & 07777;
}

TEST(Paths, FoldersFollowTheXdgVariablesAndAreCreatedOwnerOnly) {
    TempHome home;
    const fs::path docs = Paths::documentsDirectory();
    EXPECT_EQ(docs, home.root() / "data" / "Orvisto" / "Documents");
    EXPECT_TRUE(fs::is_directory(docs));
    EXPECT_EQ(mode(docs), 0700u);

    const fs::path config = Paths::configDirectory();
    EXPECT_EQ(config, home.root() / "config" / "Orvisto");
    EXPECT_EQ(mode(config), 0700u);

    EXPECT_EQ(Paths::picturesDirectory(), home.root() / "pictures" / "Orvisto");
    EXPECT_TRUE(fs::is_directory(Paths::picturesDirectory()));
    EXPECT_EQ(Paths::bundleIdentifier(), "org.orvisto.viewer");
}

TEST(Paths, AnExistingConfigFolderIsNarrowedToTheOwner) {
    TempHome home;
    const fs::path config = home.root() / "config" / "Orvisto";
    fs::create_directories(config);
    // The folder now exists with mode 0777, so permissions applied only on creation would leave it
    // open to others.
    fs::permissions(config, fs::perms::all);
    Paths::configDirectory();
    EXPECT_EQ(mode(config), 0700u);
}

TEST(Paths, UnsetOrRelativeVariablesFallBackUnderHome) {
    TempHome home;
    // A relative path is passed over as if the variable were not set.
    home.set("XDG_DATA_HOME", "relative/data");
    home.set("XDG_CONFIG_HOME", std::nullopt);
    home.set("XDG_PICTURES_DIR", std::nullopt);
    EXPECT_EQ(Paths::documentsDirectory(), home.root() / "home" / ".local/share/Orvisto/Documents");
    EXPECT_EQ(Paths::configDirectory(), home.root() / "home" / ".config/Orvisto");
    EXPECT_EQ(Paths::picturesDirectory(), home.root() / "home" / "Pictures/Orvisto");
}

TEST(Paths, PicturesFolderFromTheUserDirsFile) {
    struct Case {
        const char* name;
        std::string line;
        fs::path expected;  // relative to the temporary root
    };
    const Case cases[] = {
        {"under home", "XDG_PICTURES_DIR=\"$HOME/Photos\"", "home/Photos/Orvisto"},
        {"absolute", "XDG_PICTURES_DIR=\"@ROOT@/elsewhere\"", "elsewhere/Orvisto"},
        {"relative is ignored", "XDG_PICTURES_DIR=\"Photos\"", "home/Pictures/Orvisto"},
        {"other entries only", "XDG_MUSIC_DIR=\"$HOME/Music\"", "home/Pictures/Orvisto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // With the variable gone, the user-dirs file decides.
        home.set("XDG_PICTURES_DIR", std::nullopt);
        fs::create_directories(home.root() / "config");
        std::string line = c.line;
        // The root is known only once TempHome exists, so the table holds a six-character mark
        // that is replaced here.
        if (auto at = line.find("@ROOT@"); at != std::string::npos)
            line.replace(at, 6, home.root().string());
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // Paths reads it.
        std::ofstream(home.root() / "config" / "user-dirs.dirs") << "# written by a test\n" << line << "\n";
        EXPECT_EQ(Paths::picturesDirectory(), home.root() / c.expected);
    }
}

TEST(Paths, ApplicationNameNamesTheFolders) {
    TempHome home;
    Paths::setApplicationName("Other");
    EXPECT_EQ(Paths::applicationName(), "Other");
    EXPECT_EQ(Paths::documentsDirectory(), home.root() / "data" / "Other" / "Documents");
    // The name is kept for the whole process, so the other tests need it put back.
    Paths::setApplicationName("Orvisto");
}

}  // namespace
