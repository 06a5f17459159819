/*
 * Checks how SaveLoadManager keeps named dictionaries in files, by saving and loading through it
 * and by looking at the bytes on disk independently. The layout behind the tests is a root
 * dictionary under "Key" with an entry per collection name, whose items are each a separate
 * archive. The helpers read and write that layout directly, so a test can plant foreign or damaged
 * files and compare them byte for byte after a refused save. User name and pass phrase sit in the
 * shared AppState; the fixture sets both before each test, and tests that need others change them
 * afterwards.
 */
#include "SaveLoadManager.h"

#include "AppState.h"
#include "TempHome.h"
#include "platform/KeyedArchiver.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace livestore {
namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Null;
using platform::Value;

constexpr const char* kPassPhrase = "Tqmzkwe40917263";

// A small archivable record, as the device records are.
class Note : public platform::Coding {
public:
    explicit Note(std::string text = {}) : text(std::move(text)) {}
    // The name comes from a field of the instance, not a constant, so a test can archive a Note
    // under a class name that has no registered factory.
    std::string archiveClassName() const override { return className; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value(text), "Text"); }

    std::string className = "StoreNote";
    std::string text;
};

void registerNote() {
    // The class name and the "Text" key must match what Note writes, or archived notes no longer
    // decode. A missing text gives an empty note rather than a failure.
    KeyedUnarchiver::registerClass("StoreNote", [](KeyedUnarchiver& coder) {
        return std::make_shared<Note>(coder.decodeObject("Text").asString().value_or(""));
    });
}

Bytes readBytes(const fs::path& path) {
    // A file that cannot be opened reads as no bytes, so a missing file and an empty one look
    // alike here; tests that care check existence or list the folder.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    // Truncates and writes in place, replacing whatever stood there, so a test can plant a file
    // without going through the manager's checks.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the result with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The root dictionary of a plain store file, read with the archive API alone.
std::optional<Dictionary> plainRoot(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    KeyedUnarchiver coder(bytes);
    Value root = coder.decodeObject("Key");
    // An archive that fails to decode and one whose root is not a dictionary both give nullopt, so
    // tests assert has_value() before they look inside.
    if (coder.failed() || !root.dictionary())
        return std::nullopt;
    return *root.dictionary();
}

// Writes a plain store file with the given root dictionary, as another writer would.
void writePlainRoot(const fs::path& path, const Dictionary& root) {
    // Encoding has to be finished before the data is taken. The caller supplies the items already
    // archived, since nothing here wraps them.
    KeyedArchiver coder;
    coder.encodeObject(Value(root), "Key");
    coder.finishEncoding();
    writeBytes(path, coder.encodedData());
}

class SaveLoadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerNote();
        // Stored names begin with the user name in lower case, which is why the literal names in
        // the tests start with "orvisto+".
        AppState().setCurrentUser("Orvisto");
        AppState().setEncryptKey(kPassPhrase);
    }

    static appcore::AppState& AppState() { return appcore::AppState::shared(); }
    static fs::path documents() { return platform::Paths::documentsDirectory(); }
    static fs::path fileOf(const std::string& name) { return documents() / (name + ".plist"); }

    // Constructed with the fixture, before SetUp runs. Several tests compare the whole folder
    // listing, so they depend on starting with an empty documents folder.
    platformtest::TempHome home;
};

// ---- layout, merge and removal ----

TEST_F(SaveLoadManagerTest, EmptySaveWritesAnEmptyEntry) {
    const std::string name = AppState().perUserName("CameraDataCollection");
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, name, false), StoreStatus::Ok);

    const std::optional<Dictionary> root = plainRoot(fileOf(name));
    ASSERT_TRUE(root.has_value());
    // The single entry is the collection itself, stored under its own name. Saving nothing still
    // writes that entry, so the file exists afterwards and the load below returns Ok, not NoFile.
    EXPECT_EQ(root->size(), 1u);
    ASSERT_NE((*root)[name].dictionary(), nullptr);
    EXPECT_TRUE((*root)[name].dictionary()->empty());

    Dictionary into{{"kept", Value(1)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"kept", Value(1)}}));
}

TEST_F(SaveLoadManagerTest, EachItemIsAnArchiveOfItsOwn) {
    const std::string name = "orvisto+ServerNameCollection";
    Dictionary facts{{"RefName", Value("Yard")}, {"HTTPPort", Value(8080)}};
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(facts)}}, name, false), StoreStatus::Ok);

    const std::optional<Dictionary> root = plainRoot(fileOf(name));
    ASSERT_TRUE(root.has_value());
    const Dictionary* inner = (*root)[name].dictionary();
    ASSERT_NE(inner, nullptr);
    // The item is held as bytes, not as a nested dictionary. That is what lets one item be
    // decoded, or fail to decode, separately from its neighbours.
    const Bytes* item = (*inner)["DEV1"].bytes();
    ASSERT_NE(item, nullptr);
    // Unarchiving returns an optional, so a failed decode compares unequal here instead of being
    // dereferenced.
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(*item), std::optional<Value>(Value(facts)));
}

TEST_F(SaveLoadManagerTest, LoadMergesIntoWhatTheCallerHolds) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value("file")}, {"b", Value(2)}}, name, false),
              StoreStatus::Ok);
    // The key "a" is on both sides with different values, "b" only in the file and "c" only with
    // the caller. The result shows that the file wins a clash and that the caller's other keys
    // stay.
    Dictionary into{{"a", Value("caller")}, {"c", Value(3)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"a", Value("file")}, {"b", Value(2)}, {"c", Value(3)}}));
}

TEST_F(SaveLoadManagerTest, SaveWritesTheWholeCollection) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value(1)}, {"b", Value(2)}}, name, false),
              StoreStatus::Ok);
    // The second save leaves out "b". A save replaces the entry as a whole, so "b" must be gone on
    // loading, unlike a load, which merges.
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value(10)}}, name, false), StoreStatus::Ok);
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"a", Value(10)}}));
}

TEST_F(SaveLoadManagerTest, OtherEntriesOfTheRootStay) {
    const std::string name = "orvisto+FavoriteGroup";
    Dictionary otherItems{{"x", Value(KeyedArchiver::archivedDataWithRootObject(Value("kept")))}};
    // The file exists but has no entry for this name yet. The save has to add its own and carry
    // the foreign one over unchanged, which it can only do by reading the file first.
    writePlainRoot(fileOf(name), Dictionary{{"another name", Value(otherItems)}});

    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"FavoriteGroup", Value(Array{})}}, name, false),
              StoreStatus::Ok);
    const std::optional<Dictionary> root = plainRoot(fileOf(name));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ((*root)["another name"], Value(otherItems));
    ASSERT_NE((*root)[name].dictionary(), nullptr);
}

TEST_F(SaveLoadManagerTest, MissingFileOrEntryAddsNothing) {
    Dictionary into{{"kept", Value(true)}};
    // A missing file and a file of zero bytes both count as NoFile, while a readable file without
    // the wanted entry is Ok. In all three cases the caller's dictionary stays as it was.
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, "orvisto+Nothing", false), StoreStatus::NoFile);
    writeBytes(fileOf("orvisto+Empty"), {});
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, "orvisto+Empty", false), StoreStatus::NoFile);
    writePlainRoot(fileOf("orvisto+Elsewhere"), Dictionary{{"someone else", Value(Dictionary{})}});
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, "orvisto+Elsewhere", false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"kept", Value(true)}}));
    // An empty file holds nothing to keep: the first save fills it.
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, "orvisto+Empty", false), StoreStatus::Ok);
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, "orvisto+Empty", false), StoreStatus::Ok);
    EXPECT_EQ(into["k"], Value(1));
}

TEST_F(SaveLoadManagerTest, ValuesOfEveryKindRoundTrip) {
    const std::string name = "orvisto+SingleCameraGroup";
    // The note comes back as a new object, so it is fetched by type and checked by its text; the
    // simple values further down are compared directly.
    auto note = std::make_shared<Note>("front door");
    const Dictionary saved{
        {"tiles", Value(Array{Value(note), Value(Null{}), Value("x"), Value(Null{})})},
        {"hole", Value(Null{})},
        {"text", Value("\xC3\xA9t\xC3\xA9")},
        {"number", Value(-5)},
        {"real", Value(2.5)},
        {"flag", Value(false)},
        {"data", Value(Bytes{0, 1, 2, 255})},
        {"nested", Value(Dictionary{{"k", Value(Array{})}})},
    };
    ASSERT_EQ(SaveLoadManager::savePlistFrom(saved, name, false), StoreStatus::Ok);

    Dictionary into;
    ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    ASSERT_EQ(into.size(), saved.size());
    EXPECT_TRUE(into["hole"].isNull());
    const Array* tiles = into["tiles"].array();
    ASSERT_NE(tiles, nullptr);
    // The nulls are holes whose positions matter: the array must come back with four elements, not
    // two, and the holes still at 1 and 3.
    ASSERT_EQ(tiles->size(), 4u);
    auto back = (*tiles)[0].object<Note>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text, "front door");
    EXPECT_TRUE((*tiles)[1].isNull());
    EXPECT_EQ((*tiles)[2], Value("x"));
    EXPECT_TRUE((*tiles)[3].isNull());
    for (const char* key : {"text", "number", "real", "flag", "data", "nested"})
        EXPECT_EQ(into[key], saved[key]) << key;
}

TEST_F(SaveLoadManagerTest, UserNamesThatDifferInCaseShareFiles) {
    AppState().setCurrentUser("Alice@Example.com");
    const std::string first = AppState().perUserName("CameraDataCollection");
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("one")}}, first, false), StoreStatus::Ok);

    // Only the case of the letters differs from the first user name, so perUserName must give the
    // same file name and the load must find what the first spelling saved.
    AppState().setCurrentUser("ALICE@example.COM");
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, AppState().perUserName("CameraDataCollection"), false),
              StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("one"));
    // The listing catches what the load alone might not: a second file under the other spelling.
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{"alice@example.com+CameraDataCollection.plist"});
}

// ---- encryption ----

TEST_F(SaveLoadManagerTest, EncryptedFileIsReadOnlyWithTheFlag) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("secret")}}, name, true), StoreStatus::Ok);
    const Bytes cipher = readBytes(fileOf(name));
    ASSERT_GE(cipher.size(), 16u);
    // The cipher works in 16-byte blocks, so the file length is a multiple of 16. The next check
    // makes sure the archive's plain signature is not at the front.
    EXPECT_EQ(cipher.size() % 16, 0u);
    EXPECT_NE(std::string(cipher.begin(), cipher.begin() + 6), "bplist");

    Dictionary into{{"kept", Value(1)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("secret"));

    // Without the flag the file is not an archive: reported, and never overwritten.
    Dictionary plain{{"kept", Value(1)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(plain, name, false), StoreStatus::Unreadable);
    EXPECT_EQ(plain, (Dictionary{{"kept", Value(1)}}));
    // Even an empty save has to read the old file first, to keep its other entries. As that fails,
    // the save gives up, and the bytes compared below are unchanged.
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, name, false), StoreStatus::Unreadable);
    EXPECT_EQ(readBytes(fileOf(name)), cipher);

    // And a plain file is not read as an encrypted one.
    const std::string plainName = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("x")}}, plainName, false), StoreStatus::Ok);
    const Bytes plainBytes = readBytes(fileOf(plainName));
    EXPECT_EQ(std::string(plainBytes.begin(), plainBytes.begin() + 8), "bplist00");
    // The mismatch is tested in the other direction too. `plain` still holds only what it started
    // with, since neither load added anything.
    EXPECT_EQ(SaveLoadManager::loadPlistTo(plain, plainName, true), StoreStatus::Unreadable);
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, plainName, true), StoreStatus::Unreadable);
    EXPECT_EQ(readBytes(fileOf(plainName)), plainBytes);
}

TEST_F(SaveLoadManagerTest, NoPassPhraseNoEncryptedFiles) {
    AppState().setEncryptKey("");
    const std::string name = "orvisto+ConnectionInfoCollection";
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, name, true), StoreStatus::NoKey);
    // The refused save must not fall back to writing plain text, so no file may appear at all.
    EXPECT_FALSE(fs::exists(fileOf(name)));
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::NoKey);
    // Plain files are not concerned.
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, "orvisto+CameraDataCollection", false),
              StoreStatus::Ok);
}

// ---- files that cannot be read are kept ----

TEST_F(SaveLoadManagerTest, DamagedFileIsReportedAndNeverOverwritten) {
    // Each row damages a freshly saved file in one way. Cutting 5 bytes leaves a length of 11
    // modulo 16, which cannot be whole blocks; cutting 16 keeps the length valid, so the loss has
    // to be noticed by other means. In the plain rows, flipping the first byte turns the "b" of
    // the signature into "c".
    struct Case {
        const char* name;
        bool encrypted;
        std::function<void(Bytes&)> damage;
        const char* otherPassPhrase; // read back under another pass phrase instead
    } cases[] = {
        {"encrypted, first byte flipped", true, [](Bytes& b) { b.front() ^= 0x01; }, nullptr},
        {"encrypted, last byte flipped", true, [](Bytes& b) { b.back() ^= 0x80; }, nullptr},
        {"encrypted, truncated", true, [](Bytes& b) { b.resize(b.size() - 5); }, nullptr},
        {"encrypted, one block short", true, [](Bytes& b) { b.resize(b.size() - 16); }, nullptr},
        {"encrypted, wrong pass phrase", true, [](Bytes&) {}, "Zzzzzzz99999999"},
        {"plain, first byte flipped", false, [](Bytes& b) { b.front() ^= 0x01; }, nullptr},
        {"plain, truncated", false, [](Bytes& b) { b.resize(b.size() - 5); }, nullptr},
        {"plain, not an archive", false, [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o'}); }, nullptr},
    };
    const std::string name = "orvisto+ConnectionInfoCollection";
    const std::string other = "orvisto+ServerNameCollection";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have left another pass phrase set, and the file has to be written
        // under the usual one.
        AppState().setEncryptKey(kPassPhrase);
        // The previous row left a damaged file, and a save refuses to replace one, so without this
        // the next save would return Unreadable.
        fs::remove(fileOf(name));
        ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("pw1")}, {"DEV2", Value("pw2")}}, name,
                                                 c.encrypted),
                  StoreStatus::Ok);
        Bytes damaged = readBytes(fileOf(name));
        c.damage(damaged);
        writeBytes(fileOf(name), damaged);
        if (c.otherPassPhrase)
            AppState().setEncryptKey(c.otherPassPhrase);

        Dictionary into{{"kept", Value(1)}};
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, c.encrypted), StoreStatus::Unreadable);
        // With two items in the file, this also shows that a failed load hands out nothing: it
        // does not add the part it could read.
        EXPECT_EQ(into, (Dictionary{{"kept", Value(1)}}));
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV3", Value("pw3")}}, name, c.encrypted),
                  StoreStatus::Unreadable);
        // The refused save must leave the damaged bytes exactly as they are, so that the content
        // can still be recovered, for instance under the right pass phrase.
        EXPECT_EQ(readBytes(fileOf(name)), damaged);
        // The other files go on.
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("Yard")}}, other, false), StoreStatus::Ok);
    }
}

TEST_F(SaveLoadManagerTest, FileOfAnotherLayoutIsKept) {
    // The rows go one level deeper each time: the root key, the root's type, the entry's type, the
    // item's type and last the item's own bytes. Each file is a valid archive, so it is the layout
    // that must be refused, not the encoding.
    const std::pair<const char*, Value> cases[] = {
        {"no root key", Value()},
        {"root is not a dictionary", Value(Array{Value(1)})},
        {"entry is not a dictionary", Value(Dictionary{{"orvisto+X", Value("text")}})},
        {"item is not data", Value(Dictionary{{"orvisto+X", Value(Dictionary{{"DEV", Value(5)}})}})},
        {"item is not an archive", Value(Dictionary{{"orvisto+X", Value(Dictionary{{"DEV", Value(Bytes{1, 2, 3})}})}})},
    };
    for (const auto& [label, root] : cases) {
        SCOPED_TRACE(label);
        KeyedArchiver coder;
        // A nil value stands for having no root at all. It differs from Null, which is a value
        // that can be stored, so this row archives something under another key instead.
        if (!root.isNil())
            coder.encodeObject(root, "Key");
        else
            coder.encodeObject(Value("something"), "NotKey");
        coder.finishEncoding();
        writeBytes(fileOf("orvisto+X"), coder.encodedData());

        Dictionary into;
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, "orvisto+X", false), StoreStatus::Unreadable);
        EXPECT_TRUE(into.empty());
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, "orvisto+X", false),
                  StoreStatus::Unreadable);
        // The archiver still holds the bytes that were planted, so they serve as the reference for
        // an untouched file.
        EXPECT_EQ(readBytes(fileOf("orvisto+X")), coder.encodedData());
    }
}

TEST_F(SaveLoadManagerTest, OneUndecodableItemKeepsTheWholeFile) {
    // An item of a class this process does not know (a newer writer's record): the file is
    // reported and kept whole, rather than handing out the other items and dropping this one at
    // the next save.
    const std::string name = "orvisto+FavoriteCameraInfoCollection";
    auto unknown = std::make_shared<Note>("from a newer version");
    // The text is encoded as for any other note, but the archive now names a class with no
    // factory, so decoding this one item fails.
    unknown->className = "NoSuchRecord";
    Dictionary items{{"good", Value(KeyedArchiver::archivedDataWithRootObject(Value("fine")))},
                     {"odd", Value(KeyedArchiver::archivedDataWithRootObject(Value(unknown)))}};
    // The items are archived one by one, so "good" could be decoded without "odd". The load must
    // withhold it all the same: a caller holding only part of the collection would drop the rest
    // with its next save.
    writePlainRoot(fileOf(name), Dictionary{{name, Value(items)}});
    const Bytes before = readBytes(fileOf(name));

    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Unreadable);
    EXPECT_TRUE(into.empty());
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"good", Value("changed")}}, name, false),
              StoreStatus::Unreadable);
    EXPECT_EQ(readBytes(fileOf(name)), before);

    // Once the class is known the file reads whole.
    KeyedUnarchiver::registerClass("NoSuchRecord", [](KeyedUnarchiver& coder) {
        return std::make_shared<Note>(coder.decodeObject("Text").asString().value_or(""));
    });
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into.size(), 2u);
}

// ---- writing ----

TEST_F(SaveLoadManagerTest, WrittenFileIsOwnerOnlyAndNoTemporaryIsLeft) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, name, true), StoreStatus::Ok);
    // The second save replaces an existing file, so the mode and the listing are checked after a
    // replacement and not just after a first creation.
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(2)}}, name, true), StoreStatus::Ok);
    struct stat info {};
    ASSERT_EQ(::stat(fileOf(name).c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{name + ".plist"});
}

TEST_F(SaveLoadManagerTest, FailedWriteIsReportedAndTheOldContentSurvives) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("old")}}, name, true), StoreStatus::Ok);
    const Bytes before = readBytes(fileOf(name));

    // Files may grow no larger than the old one: the new, longer content cannot be written.
    Dictionary bigger{{"DEV", Value("new")}, {"more", Value(std::string(4096, 'm'))}};
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, the
    // write fails with an error that the manager can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The new content carries 4096 characters of padding and has only 16 bytes of room beyond the
    // old size. Only the soft limit is lowered, so it can be raised back to its old value without
    // privileges.
    small.rlim_cur = before.size() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ::testing::internal::CaptureStderr();
    // The status is kept and checked later. No assertion may stand between lowering and restoring
    // the limit, because an early return would leave it in force for the tests that follow.
    const StoreStatus status = SaveLoadManager::savePlistFrom(bigger, name, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, StoreStatus::WriteFailed);
    EXPECT_EQ(readBytes(fileOf(name)), before);
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{name + ".plist"});
    EXPECT_NE(log.find("Failed to write " + fileOf(name).string() + ": "), std::string::npos) << log;
    // The log is meant to name the file and the cause, but not the pass phrase.
    EXPECT_EQ(log.find(kPassPhrase), std::string::npos) << log;

    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("old"));
}

TEST_F(SaveLoadManagerTest, ValueThatCannotBeArchivedAsItIsIsNotStored) {
    // Derives from Object but not from Coding, so it offers no class name and no way to encode
    // itself.
    struct NotARecord : platform::Object {};
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("old")}}, name, true), StoreStatus::Ok);
    const Bytes before = readBytes(fileOf(name));
    // The lengths are passed explicitly because a string built from the literal alone would stop
    // at the NUL: "pass\0word" is 4 + 1 + 4 = 9 characters. The last row hides the bad value
    // inside an array, so checking the top level alone is not enough.
    const std::pair<const char*, Value> cases[] = {
        {"text with a NUL", Value(std::string("pass\0word", 9))},
        {"an object that is not a record", Value(std::make_shared<NotARecord>())},
        {"nested inside an array", Value(Array{Value("ok"), Value(std::string("a\0b", 3))})},
    };
    for (const auto& [label, value] : cases) {
        SCOPED_TRACE(label);
        ::testing::internal::CaptureStderr();
        // "OTHER" could be stored, yet the save fails as a whole; leaving out just the bad value
        // would lose it without notice.
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", value}, {"OTHER", Value(1)}}, name, true),
                  StoreStatus::WriteFailed);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Failed to write "), std::string::npos) << log;
        // Part of the first row's value, so finding it would mean that the log repeats stored
        // content.
        EXPECT_EQ(log.find("pass"), std::string::npos) << log;
        EXPECT_EQ(readBytes(fileOf(name)), before);
    }
}

TEST_F(SaveLoadManagerTest, SavesAndLoadsFromSeveralThreadsNeverSeeAHalfFile) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"writer", Value(-1)}}, name, true), StoreStatus::Ok);
    std::vector<std::thread> threads;
    // Raised from three threads at once, so it has to be atomic; it is read only after they have
    // been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // The padding is 0, 100 or 200 characters depending on the thread, so the file's
                // size changes with the writer and a mix of two versions would be unlikely to
                // decode.
                Dictionary items{{"writer", Value(t)}, {"round", Value(i)}, {"pad", Value(std::string(100 * t, 'p'))}};
                if (SaveLoadManager::savePlistFrom(items, name, true) != StoreStatus::Ok)
                    ++failures;
                Dictionary into;
                // Which thread's data is read is not predictable, so the test asks only for a
                // complete file with a number under "writer". Over the run that is 45 saves and 45
                // loads.
                if (SaveLoadManager::loadPlistTo(into, name, true) != StoreStatus::Ok || !into["writer"].asInt64())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- file names ----

TEST_F(SaveLoadManagerTest, EscapedNames) {
    // A dot is escaped only at the front, so ".." becomes "%2E." and "a.b..c" stays. The percent
    // sign is escaped as well, which keeps "a/b" (a%2Fb) apart from a name that already reads
    // "a%2Fb" (a%252Fb). Bytes outside ASCII pass through.
    const std::pair<std::string, std::string> cases[] = {
        {"orvisto+ConnectionInfoCollection", "orvisto+ConnectionInfoCollection"},
        {"orvisto+ConnectionInfoCollection+favorite", "orvisto+ConnectionInfoCollection+favorite"},
        {"a.b..c", "a.b..c"},
        {"..", "%2E."},
        {"../../etc/x", "%2E.%2F..%2Fetc%2Fx"},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"a%2Fb", "a%252Fb"},
        {"back\\slash", "back%5Cslash"},
        {"\xC3\xA9+x", "\xC3\xA9+x"},
    };
    for (const auto& [name, escaped] : cases)
        EXPECT_EQ(SaveLoadManager::escapedFileName(name), escaped) << name;
}

TEST_F(SaveLoadManagerTest, NamesCannotLeaveTheDocumentsFolder) {
    const fs::path data = documents().parent_path();
    // "a/b" and "a%2Fb" would share a file if the percent sign were not escaped. The file count
    // below is what shows this: entries are keyed by the caller's name, so two names in one file
    // could still load correctly.
    const std::vector<std::string> names = {"../../escape", "..", "sub/dir", "a%2Fb", "a/b", ".plist-like"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"n", Value(static_cast<int>(i))}}, names[i], false),
                  StoreStatus::Ok);
    }
    // One file per name, all inside Documents, none elsewhere.
    EXPECT_EQ(filesIn(documents()).size(), names.size());
    // The folder above must hold nothing but Documents, which catches a name that climbs one
    // level; the next check covers "../../escape", which would climb two.
    EXPECT_EQ(filesIn(data), std::vector<std::string>{"Documents"});
    EXPECT_FALSE(fs::exists(home.root() / "escape.plist"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        Dictionary into;
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, names[i], false), StoreStatus::Ok);
        EXPECT_EQ(into["n"], Value(static_cast<int>(i)));
    }
    // The root's entry keeps the name as the caller gave it.
    const std::optional<Dictionary> root = plainRoot(documents() / "%2E.%2F..%2Fescape.plist");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(root->contains(std::string("../../escape")));
}

TEST_F(SaveLoadManagerTest, NamesThatCannotBeFilesAreRefused) {
    const std::string tooLong(250, 'n');
    // The length that counts is that of the escaped name: 100 slashes grow to 300 characters. With
    // ".plist" added, 250 characters make 256, one more than the 255 bytes common file systems
    // allow. The NUL would cut a C path short after "x".
    for (const std::string& name : {std::string(), tooLong, std::string(100, '/'), std::string("x\0y", 3)}) {
        Dictionary into;
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, name, false), StoreStatus::BadName);
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::BadName);
    }
    EXPECT_TRUE(filesIn(documents()).empty());
    // The accepted side of the limit: 241 characters and the 6 of ".plist" make a file name of
    // 247.
    const std::string longest(241, 'n');
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, longest, false), StoreStatus::Ok);
}

} // namespace
} // namespace livestore
