#include "SaveLoadManager.h"

#include "AESData.h"
#include "AppState.h"
#include "TempHome.h"
#include "platform/KeyedArchiver.h"
#include "platform/Paths.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::string archiveClassName() const override { return className; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value(text), "Text"); }

    std::string className = "StoreNote";
    std::string text;
};

void registerNote() {
    KeyedUnarchiver::registerClass("StoreNote", [](KeyedUnarchiver& coder) {
        return std::make_shared<Note>(coder.decodeObject("Text").asString().value_or(""));
    });
}

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The root dictionary of a plain store file, read with the archive API alone.
std::optional<Dictionary> plainRoot(const fs::path& path) {
    const Bytes bytes = readBytes(path);
    KeyedUnarchiver coder(bytes);
    Value root = coder.decodeObject("Key");
    if (coder.failed() || !root.dictionary())
        return std::nullopt;
    return *root.dictionary();
}

// Writes a plain store file with the given root dictionary, as another writer would.
void writePlainRoot(const fs::path& path, const Dictionary& root) {
    KeyedArchiver coder;
    coder.encodeObject(Value(root), "Key");
    coder.finishEncoding();
    writeBytes(path, coder.encodedData());
}

// Changes bytes of a file where they lie, as a disk that rots does: the same file, its
// modification time untouched.
void rotInPlace(const fs::path& path, const std::function<void(Bytes&)>& damage) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Bytes bytes = readBytes(path);
    damage(bytes);
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (bytes.size() < static_cast<std::size_t>(before.st_size))
        fs::resize_file(path, bytes.size());
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Replaces the one place `from` appears in `bytes` with `to`, of the same length.
void replaceOnce(Bytes& bytes, std::string_view from, std::string_view to) {
    ASSERT_EQ(from.size(), to.size());
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end()) << from;
    ASSERT_EQ(std::search(at + 1, bytes.end(), from.begin(), from.end()), bytes.end()) << from;
    std::copy(to.begin(), to.end(), at);
}

class SaveLoadManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerNote();
        AppState().setCurrentUser("Orvisto");
        AppState().setEncryptKey(kPassPhrase);
    }

    static appcore::AppState& AppState() { return appcore::AppState::shared(); }
    static fs::path documents() { return platform::Paths::documentsDirectory(); }
    static fs::path fileOf(const std::string& name) { return documents() / (name + ".plist"); }
    // The store's note on a file, beside the Documents folder.
    static fs::path noteOf(const std::string& name) {
        return documents().parent_path() / "StoreChecks" / (name + ".check");
    }

    // Saves `saved` encrypted, damages the file with `damage` and checks that the store is
    // Unreadable: the load adds nothing, no save writes over it, and it is set aside whole.
    static void expectDamageRefusedAndKept(const std::string& name, const Dictionary& saved,
                                           const std::function<void(Bytes&)>& damage) {
        fs::remove(fileOf(name));
        ASSERT_EQ(SaveLoadManager::savePlistFrom(saved, name, true), StoreStatus::Ok);
        Bytes damaged = readBytes(fileOf(name));
        damage(damaged);
        writeBytes(fileOf(name), damaged);

        Dictionary into{{"kept", Value(1)}};
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Unreadable);
        EXPECT_EQ(into, (Dictionary{{"kept", Value(1)}}));
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV3", Value("pw3")}}, name, true),
                  StoreStatus::Unreadable);
        EXPECT_EQ(readBytes(fileOf(name)), damaged);

        const SetAside aside = SaveLoadManager::setAsideIfUnreadable(name, true);
        EXPECT_EQ(aside.status, StoreStatus::Unreadable);
        ASSERT_FALSE(aside.keptAs.empty());
        EXPECT_EQ(readBytes(aside.keptAs), damaged);
        EXPECT_FALSE(fs::exists(fileOf(name)));
    }

    platformtest::TempHome home;
};

// ---- layout, merge and removal ----

TEST_F(SaveLoadManagerTest, EmptySaveWritesAnEmptyEntry) {
    const std::string name = AppState().perUserName("CameraDataCollection");
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, name, false), StoreStatus::Ok);

    const std::optional<Dictionary> root = plainRoot(fileOf(name));
    ASSERT_TRUE(root.has_value());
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
    const Bytes* item = (*inner)["DEV1"].bytes();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData(*item), std::optional<Value>(Value(facts)));
}

TEST_F(SaveLoadManagerTest, LoadMergesIntoWhatTheCallerHolds) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value("file")}, {"b", Value(2)}}, name, false),
              StoreStatus::Ok);
    Dictionary into{{"a", Value("caller")}, {"c", Value(3)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"a", Value("file")}, {"b", Value(2)}, {"c", Value(3)}}));
}

TEST_F(SaveLoadManagerTest, SaveWritesTheWholeCollection) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value(1)}, {"b", Value(2)}}, name, false),
              StoreStatus::Ok);
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"a", Value(10)}}, name, false), StoreStatus::Ok);
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"a", Value(10)}}));
}

TEST_F(SaveLoadManagerTest, OtherEntriesOfTheRootStay) {
    const std::string name = "orvisto+FavoriteGroup";
    Dictionary otherItems{{"x", Value(KeyedArchiver::archivedDataWithRootObject(Value("kept")))}};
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

    AppState().setCurrentUser("ALICE@example.COM");
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, AppState().perUserName("CameraDataCollection"), false),
              StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("one"));
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{"alice@example.com+CameraDataCollection.plist"});
}

// ---- encryption ----

TEST_F(SaveLoadManagerTest, EncryptedFileIsReadOnlyWithTheFlag) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("secret")}}, name, true), StoreStatus::Ok);
    const Bytes cipher = readBytes(fileOf(name));
    ASSERT_GE(cipher.size(), 16u);
    EXPECT_EQ(cipher.size() % 16, 0u);
    EXPECT_NE(std::string(cipher.begin(), cipher.begin() + 6), "bplist");

    Dictionary into{{"kept", Value(1)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("secret"));

    // Without the flag the file is not an archive: reported, and never overwritten.
    Dictionary plain{{"kept", Value(1)}};
    EXPECT_EQ(SaveLoadManager::loadPlistTo(plain, name, false), StoreStatus::Unreadable);
    EXPECT_EQ(plain, (Dictionary{{"kept", Value(1)}}));
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, name, false), StoreStatus::Unreadable);
    EXPECT_EQ(readBytes(fileOf(name)), cipher);

    // And a plain file is not read as an encrypted one.
    const std::string plainName = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("x")}}, plainName, false), StoreStatus::Ok);
    const Bytes plainBytes = readBytes(fileOf(plainName));
    EXPECT_EQ(std::string(plainBytes.begin(), plainBytes.begin() + 8), "bplist00");
    EXPECT_EQ(SaveLoadManager::loadPlistTo(plain, plainName, true), StoreStatus::Unreadable);
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, plainName, true), StoreStatus::Unreadable);
    EXPECT_EQ(readBytes(fileOf(plainName)), plainBytes);
}

TEST_F(SaveLoadManagerTest, NoPassPhraseNoEncryptedFiles) {
    AppState().setEncryptKey("");
    const std::string name = "orvisto+ConnectionInfoCollection";
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, name, true), StoreStatus::NoKey);
    EXPECT_FALSE(fs::exists(fileOf(name)));
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::NoKey);
    // Plain files are not concerned.
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, "orvisto+CameraDataCollection", false),
              StoreStatus::Ok);
}

// ---- files that cannot be read are kept ----

TEST_F(SaveLoadManagerTest, DamagedFileIsReportedAndNeverOverwritten) {
    struct Case {
        const char* name;
        bool encrypted;
        std::function<void(Bytes&)> damage;
        const char* otherPassPhrase;  // read back under another pass phrase instead
    } cases[] = {
        {"encrypted, first byte flipped", true, [](Bytes& b) { b.front() ^= 0x01; }, nullptr},
        {"encrypted, last byte flipped", true, [](Bytes& b) { b.back() ^= 0x80; }, nullptr},
        {"encrypted, truncated", true, [](Bytes& b) { b.resize(b.size() - 5); }, nullptr},
        {"encrypted, one block short", true, [](Bytes& b) { b.resize(b.size() - 16); }, nullptr},
        {"encrypted, wrong pass phrase", true, [](Bytes&) {}, "Zzzzzzz99999999"},
        {"plain, first byte flipped", false, [](Bytes& b) { b.front() ^= 0x01; }, nullptr},
        {"plain, truncated", false, [](Bytes& b) { b.resize(b.size() - 5); }, nullptr},
        {"plain, not an archive", false,
         [](Bytes& b) {
             b.assign({'h', 'e', 'l', 'l', 'o'});
         },
         nullptr},
    };
    const std::string name = "orvisto+ConnectionInfoCollection";
    const std::string other = "orvisto+ServerNameCollection";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState().setEncryptKey(kPassPhrase);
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
        EXPECT_EQ(into, (Dictionary{{"kept", Value(1)}}));
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV3", Value("pw3")}}, name, c.encrypted),
                  StoreStatus::Unreadable);
        EXPECT_EQ(readBytes(fileOf(name)), damaged);
        // The other files go on.
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("Yard")}}, other, false), StoreStatus::Ok);
    }
}

TEST_F(SaveLoadManagerTest, FileOfAnotherLayoutIsKept) {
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
        EXPECT_EQ(readBytes(fileOf("orvisto+X")), coder.encodedData());
    }
}

TEST_F(SaveLoadManagerTest, OneUndecodableItemKeepsTheWholeFile) {
    // An item of a class this process does not know (a newer writer's record): the file is
    // reported and kept whole, rather than handing out the other items and dropping this one at
    // the next save.
    const std::string name = "orvisto+FavoriteCameraInfoCollection";
    auto unknown = std::make_shared<Note>("from a newer version");
    unknown->className = "NoSuchRecord";
    Dictionary items{{"good", Value(KeyedArchiver::archivedDataWithRootObject(Value("fine")))},
                     {"odd", Value(KeyedArchiver::archivedDataWithRootObject(Value(unknown)))}};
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

// ---- the check of encrypted files ----

// What the file of an encrypted store holds: the cipher text of the archive, the marker, and the
// check of both, each readable by an independent reader that knows only this layout.
TEST_F(SaveLoadManagerTest, EncryptedFileIsCipherTextMarkerAndCheck) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("pw")}}, name, true), StoreStatus::Ok);
    const Bytes file = readBytes(fileOf(name));
    constexpr std::size_t kTrailer = 16 + 32;
    ASSERT_GT(file.size(), kTrailer);
    const Bytes cipher(file.begin(), file.end() - kTrailer);
    const Bytes marker(file.end() - kTrailer, file.end() - 32);
    const Bytes tag(file.end() - 32, file.end());
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "orvisto-check-v1");
    EXPECT_EQ(tag, appcore::AESData::checkTagWithString(Bytes(file.begin(), file.end() - 32), kPassPhrase));

    const auto plain = appcore::AESData::decryptWithString(cipher, kPassPhrase);
    ASSERT_TRUE(plain.has_value());
    KeyedUnarchiver coder(*plain);
    const Value root = coder.decodeObject("Key");
    ASSERT_FALSE(coder.failed());
    ASSERT_NE(root.dictionary(), nullptr);
    EXPECT_NE(root.dictionary()->find(std::string_view(name)), nullptr);
}

// Bits that rot anywhere in an encrypted file make it Unreadable: the load adds nothing, no save
// writes over it, and it is set aside whole.
TEST_F(SaveLoadManagerTest, EncryptedFileThatFailsItsCheckIsUnreadableAndKept) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"one bit in the middle of the cipher text", [](Bytes& b) { b[(b.size() - 48) / 2] ^= 0x04; }},
        {"one bit in the first block", [](Bytes& b) { b[3] ^= 0x80; }},
        {"one bit in the last block of cipher text", [](Bytes& b) { b[b.size() - 49] ^= 0x01; }},
        {"one bit in the marker", [](Bytes& b) { b[b.size() - 40] ^= 0x10; }},
        {"one bit in the check", [](Bytes& b) { b[b.size() - 1] ^= 0x01; }},
        {"a whole block swapped with the next",
         [](Bytes& b) { std::swap_ranges(b.begin(), b.begin() + 16, b.begin() + 16); }},
        {"the check cut off by one byte", [](Bytes& b) { b.pop_back(); }},
        {"the check cut off by a block", [](Bytes& b) { b.resize(b.size() - 16); }},
        {"the check cut off entirely, marker left", [](Bytes& b) { b.resize(b.size() - 32); }},
        {"bytes appended", [](Bytes& b) { b.insert(b.end(), 16, 0x00); }},
        {"zeros in place of the check", [](Bytes& b) { std::fill(b.end() - 32, b.end(), 0); }},
    };
    const std::string name = "orvisto+ConnectionInfoCollection";
    // Long enough that the middle lies in a block of its own, away from the ends.
    const Dictionary saved{{"DEV1", Value("password-one")}, {"DEV2", Value(std::string(300, 'x'))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDamageRefusedAndKept(name, saved, c.damage);
    }
}

// A file written before the check existed: the cipher text alone. It opens, and its next save
// writes it with the check.
TEST_F(SaveLoadManagerTest, EncryptedFileWithoutACheckOpensAndGetsOneAtItsNextSave) {
    const std::string name = "orvisto+ConnectionInfoCollection+favorite";
    Dictionary items{{"DEV1", Value(KeyedArchiver::archivedDataWithRootObject(Value("old secret")))}};
    KeyedArchiver coder;
    coder.encodeObject(Value(Dictionary{{name, Value(items)}}), "Key");
    coder.finishEncoding();
    const auto oldFile = appcore::AESData::encryptWithString(coder.encodedData(), kPassPhrase);
    ASSERT_TRUE(oldFile.has_value());
    writeBytes(fileOf(name), *oldFile);

    Dictionary into;
    ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"DEV1", Value("old secret")}}));
    // Reading it does not make it a checked store: it opens as often as it is read, and the
    // start of the program leaves it where it is.
    Dictionary again;
    ASSERT_EQ(SaveLoadManager::loadPlistTo(again, name, true), StoreStatus::Ok);
    EXPECT_EQ(again, into);
    EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable(name, true).status, StoreStatus::Ok);
    EXPECT_EQ(readBytes(fileOf(name)), *oldFile);

    into.set(std::string("DEV2"), Value("new secret"));
    ASSERT_EQ(SaveLoadManager::savePlistFrom(into, name, true), StoreStatus::Ok);
    const Bytes file = readBytes(fileOf(name));
    ASSERT_GT(file.size(), 48u);
    EXPECT_EQ(std::string(file.end() - 48, file.end() - 32), "orvisto-check-v1");
    Dictionary back;
    ASSERT_EQ(SaveLoadManager::loadPlistTo(back, name, true), StoreStatus::Ok);
    EXPECT_EQ(back, (Dictionary{{"DEV1", Value("old secret")}, {"DEV2", Value("new secret")}}));

    // From now on the same bit flip that an unchecked file let through is found, and so is the
    // file with its check cut off: it no longer passes for one from before the check.
    Bytes damaged = file;
    damaged[(damaged.size() - 48) / 2] ^= 0x04;
    writeBytes(fileOf(name), damaged);
    EXPECT_EQ(SaveLoadManager::loadPlistTo(back, name, true), StoreStatus::Unreadable);
    writeBytes(fileOf(name), Bytes(file.begin(), file.end() - 48));
    EXPECT_EQ(SaveLoadManager::loadPlistTo(back, name, true), StoreStatus::Unreadable);
}

// Once a store has been written with its check, a file of it without one is damage: cutting
// the marker and the check off must not turn it back into a file from before the check, whose
// changed bits no one would see.
TEST_F(SaveLoadManagerTest, AStoreOnceCheckedIsUnreadableWithItsCheckCutOff) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"marker and check cut off", [](Bytes& b) { b.resize(b.size() - 48); }},
        // CBC alone gives back 17 changed bytes of a record here, and a good archive.
        {"cut off, and one bit flipped in the middle of the cipher text",
         [](Bytes& b) {
             b[(b.size() - 48) / 2] ^= 0x04;
             b.resize(b.size() - 48);
         }},
    };
    const std::string name = "orvisto+ConnectionInfoCollection";
    const Dictionary saved{{"DEV1", Value("password-one")}, {"DEV2", Value(std::string(300, 'x'))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDamageRefusedAndKept(name, saved, c.damage);
    }
}

// A file written with its check by a build that kept no note of it: the first read that finds
// its check good notes it, so that from then on the check cut off is found too.
TEST_F(SaveLoadManagerTest, ACheckedFileFoundByAReadIsKnownAsCheckedFromThen) {
    const std::string name = "orvisto+ConnectionInfoCollection+favorite";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::string(100, 's'))}}, name, true),
              StoreStatus::Ok);
    const Bytes sealed = readBytes(fileOf(name));
    // The home as such a build left it: the store file, and no note beside the Documents folder.
    fs::remove(noteOf(name));

    EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable(name, true).status, StoreStatus::Ok);
    writeBytes(fileOf(name), Bytes(sealed.begin(), sealed.end() - 48));
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Unreadable);
    EXPECT_TRUE(into.empty());
}

// What a build from before the check makes of a new file: it decrypts the whole file, check
// included, and gets no archive out of it, so it reads the file as unreadable (and, as such
// builds never write over an unreadable file, leaves it for a newer build to read).
TEST_F(SaveLoadManagerTest, AReaderWithoutTheCheckGetsNoArchiveFromANewFile) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    for (int size : {0, 1, 15, 16, 200}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(std::string(size, 'p'))}}, name, true),
                  StoreStatus::Ok);
        std::optional<Bytes> plain;
        try {
            plain = appcore::AESData::decryptWithString(readBytes(fileOf(name)), kPassPhrase);
        } catch (const appcore::AESException&) {
        }
        if (plain) {
            KeyedUnarchiver coder(*plain);
            coder.decodeObject("Key");
            EXPECT_TRUE(coder.failed());
        }
    }
}

// ---- the digest of plain files ----

// A bit that rots in a plain file is found even where the archive still decodes: a tile that
// names another camera, a record under another device's ID.
TEST_F(SaveLoadManagerTest, ABitThatRotsInAPlainFileIsFound) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"the camera of a tile", [](Bytes& b) { replaceOnce(b, "CAM1", "CAM3"); }},
        {"the key of an item", [](Bytes& b) { replaceOnce(b, "DEV1", "DEV3"); }},
    };
    const std::string name = "orvisto+SingleCameraGroup";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fileOf(name));
        ASSERT_EQ(
            SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::make_shared<Note>("CAM1"))}}, name, false),
            StoreStatus::Ok);
        rotInPlace(fileOf(name), c.damage);
        const Bytes damaged = readBytes(fileOf(name));
        ASSERT_TRUE(plainRoot(fileOf(name)).has_value()) << "the archive itself no longer decodes";

        Dictionary into{{"kept", Value(1)}};
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Unreadable);
        EXPECT_EQ(into, (Dictionary{{"kept", Value(1)}}));
        EXPECT_EQ(
            SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::make_shared<Note>("CAM2"))}}, name, false),
            StoreStatus::Unreadable);
        EXPECT_EQ(readBytes(fileOf(name)), damaged);

        const SetAside aside = SaveLoadManager::setAsideIfUnreadable(name, false);
        EXPECT_EQ(aside.status, StoreStatus::Unreadable);
        ASSERT_FALSE(aside.keptAs.empty());
        EXPECT_EQ(readBytes(aside.keptAs), damaged);
        EXPECT_FALSE(fs::exists(fileOf(name)));
    }
}

// The digest speaks only for the file the store wrote. A plain file from before the digest, one
// that another writer (an earlier build, a copy put back) wrote since the store's last save, or
// one whose note is not the one of its last save, loads as it always did, and is checked from its
// next save on.
TEST_F(SaveLoadManagerTest, PlainFilesTheDigestDoesNotSpeakForLoadAsBefore) {
    const std::string name = "orvisto+FavoriteCameraInfoCollection";
    const Dictionary root{
        {name, Value(Dictionary{{"DEV1", Value(KeyedArchiver::archivedDataWithRootObject(Value("by another")))}})}};
    struct Case {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"written before the digest existed",
         [&] {
             fs::remove(noteOf(name));
             writePlainRoot(fileOf(name), root);
         }},
        {"replaced by another file after a save",
         [&] {
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("mine")}}, name, false),
                       StoreStatus::Ok);
             const fs::path other = documents() / "elsewhere";
             writePlainRoot(other, root);
             fs::rename(other, fileOf(name));
         }},
        {"rewritten where it lies after a save",
         [&] {
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("mine")}}, name, false),
                       StoreStatus::Ok);
             struct stat saved {};
             ASSERT_EQ(::stat(fileOf(name).c_str(), &saved), 0);
             writePlainRoot(fileOf(name), root);
             // Later than the save, whatever the clock's grain.
             struct timespec times[2] = {saved.st_atim, saved.st_mtim};
             times[1].tv_sec += 2;
             ASSERT_EQ(::utimensat(AT_FDCWD, fileOf(name).c_str(), times, 0), 0);
         }},
        {"the note of the save before (a save cut short between the file and its note)",
         [&] {
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("mine")}}, name, false),
                       StoreStatus::Ok);
             const Bytes earlier = readBytes(noteOf(name));
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("by another")}}, name, false),
                       StoreStatus::Ok);
             writeBytes(noteOf(name), earlier);
         }},
        {"its note damaged",
         [&] {
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("by another")}}, name, false),
                       StoreStatus::Ok);
             Bytes note = readBytes(noteOf(name));
             ASSERT_GT(note.size(), 40u);
             note[note.size() / 2] ^= 0x01;
             writeBytes(noteOf(name), note);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(fileOf(name));
        c.write();
        Dictionary into;
        ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
        EXPECT_EQ(into, (Dictionary{{"DEV1", Value("by another")}}));
        EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable(name, false).status, StoreStatus::Ok);

        into.set(std::string("DEV2"), Value("added"));
        ASSERT_EQ(SaveLoadManager::savePlistFrom(into, name, false), StoreStatus::Ok);
        ASSERT_TRUE(plainRoot(fileOf(name)).has_value());
        rotInPlace(fileOf(name), [](Bytes& b) { replaceOnce(b, "DEV2", "DEV3"); });
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Unreadable);
    }
}

// ---- files set aside at start ----

TEST_F(SaveLoadManagerTest, UnreadableFileIsSetAsideByteForByteAndTheStoreStartsAfresh) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("pw")}}, name, true), StoreStatus::Ok);
    // A readable file stays where it is.
    SetAside result = SaveLoadManager::setAsideIfUnreadable(name, true);
    EXPECT_EQ(result.status, StoreStatus::Ok);
    EXPECT_TRUE(result.keptAs.empty());
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{name + ".plist"});

    Bytes first = readBytes(fileOf(name));
    first[first.size() / 2] ^= 0x01;
    writeBytes(fileOf(name), first);
    result = SaveLoadManager::setAsideIfUnreadable(name, true);
    EXPECT_EQ(result.status, StoreStatus::Unreadable);
    EXPECT_EQ(result.keptAs, documents() / (name + ".plist.damaged"));
    EXPECT_EQ(readBytes(result.keptAs), first);
    EXPECT_FALSE(fs::exists(fileOf(name)));

    // The store works again, without the damaged content.
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::NoFile);
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"NEW", Value("pw2")}}, name, true), StoreStatus::Ok);
    ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into, (Dictionary{{"NEW", Value("pw2")}}));

    // Damaged once more: the second copy goes beside the first, never over it.
    Bytes second = readBytes(fileOf(name));
    second.resize(second.size() - 1);
    writeBytes(fileOf(name), second);
    result = SaveLoadManager::setAsideIfUnreadable(name, true);
    EXPECT_EQ(result.keptAs, documents() / (name + ".plist.damaged-2"));
    EXPECT_EQ(readBytes(documents() / (name + ".plist.damaged")), first);
    EXPECT_EQ(readBytes(result.keptAs), second);

    // Nothing to do for a missing file, a plain file that reads, or without a pass phrase.
    EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable(name, true).status, StoreStatus::NoFile);
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"x", Value(1)}}, "orvisto+CameraDataCollection", false),
              StoreStatus::Ok);
    EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable("orvisto+CameraDataCollection", false).status, StoreStatus::Ok);
    writeBytes(fileOf(name), second);
    AppState().setEncryptKey("");
    EXPECT_EQ(SaveLoadManager::setAsideIfUnreadable(name, true).status, StoreStatus::NoKey);
    EXPECT_EQ(readBytes(fileOf(name)), second);
}

TEST_F(SaveLoadManagerTest, StoreFileNamesAreTheNamesTheStoreMadeFiles) {
    for (const std::string name : {"orvisto+CameraDataCollection", "../x", ".hidden", "a%b"})
        ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, name, false), StoreStatus::Ok) << name;
    // Beside them: what the store did not make under these names.
    writeBytes(documents() / "orvisto+CameraDataCollection.plist.damaged", Bytes{1});
    writeBytes(documents() / ".orvisto+CameraDataCollection.plist.Ab12Zx", Bytes{1});
    writeBytes(documents() / "a%41.plist", Bytes{1});
    writeBytes(documents() / ".plist", Bytes{1});
    fs::create_directory(documents() / "folder.plist");
    EXPECT_EQ(SaveLoadManager::storeFileNames(),
              (std::vector<std::string>{"../x", ".hidden", "a%b", "orvisto+CameraDataCollection"}));
}

// ---- temporary files of saves cut short ----

TEST_F(SaveLoadManagerTest, SaveKilledWhileWritingLeavesATemporaryThatStartRemoves) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("old")}}, name, true), StoreStatus::Ok);
    const Bytes before = readBytes(fileOf(name));

    // A child saves a file larger than it may write: the kernel ends it (SIGXFSZ) in the middle
    // of writing its temporary file, as a kill at that moment would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit none {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &none);
        struct rlimit small {
            4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(std::string(100000, 'n'))}}, name, true);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    std::vector<std::string> names = filesIn(documents());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("." + name + ".plist.", 0), 0u) << names[0];
    EXPECT_EQ(readBytes(fileOf(name)), before);

    EXPECT_EQ(SaveLoadManager::removeStaleTemporaries(), 1u);
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{name + ".plist"});
    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("old"));
}

TEST_F(SaveLoadManagerTest, OnlyTheStoresOwnIdleTemporariesAreRemoved) {
    const fs::path folder = documents();
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{}, "orvisto+X", false), StoreStatus::Ok);
    const std::vector<std::string> stale = {".orvisto+X.plist.a1B2c3", ".%2E.%2Fx.plist.ZZZZZZ", ".n.plist.000000"};
    const std::vector<std::string> others = {
        ".orvisto+X.plist.a1B2c",       // five letters
        ".orvisto+X.plist.a1B2c3.bak",  // more after them
        ".orvisto+X.plist.a1-2c3",      // not letters or digits
        "orvisto+X.plist.a1B2c3",       // no leading dot
        "..x.plist.a1B2c3",             // not a name the store makes (".x" is escaped)
        ".orvisto+X.pli.a1B2c3",        // another extension
        ".keychain.dat.a1B2c3",         // another program's pattern
        ".plist.a1B2c3",                // no name
        "orvisto+X.plist",              // the store file itself
        "orvisto+X.plist.damaged",
    };
    for (const auto& file : stale)
        writeBytes(folder / file, Bytes{1, 2, 3});
    for (const auto& file : others)
        if (!fs::exists(folder / file))
            writeBytes(folder / file, Bytes{1, 2, 3});
    // A folder and a link under a temporary's name, and a temporary in a sub-folder.
    fs::create_directory(folder / ".orvisto+Y.plist.abcdef");
    fs::create_directory(folder / "sub");
    writeBytes(folder / "sub" / ".orvisto+X.plist.a1B2c3", Bytes{1});
    writeBytes(folder.parent_path() / "target", Bytes{1});
    fs::create_symlink(folder.parent_path() / "target", folder / ".orvisto+Z.plist.abcdef");

    // One being written by another process: it holds the lock that saves take.
    const fs::path live = folder / ".orvisto+X.plist.LiVe99";
    writeBytes(live, Bytes{9});
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(live.c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char c = locked ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    EXPECT_EQ(SaveLoadManager::removeStaleTemporaries(), stale.size());
    for (const auto& file : stale)
        EXPECT_FALSE(fs::exists(folder / file)) << file;
    for (const auto& file : others)
        EXPECT_TRUE(fs::exists(folder / file)) << file;
    EXPECT_TRUE(fs::exists(live)) << "a temporary being written was removed";
    EXPECT_TRUE(fs::is_directory(folder / ".orvisto+Y.plist.abcdef"));
    EXPECT_TRUE(fs::exists(folder / "sub" / ".orvisto+X.plist.a1B2c3"));
    EXPECT_TRUE(fs::is_symlink(folder / ".orvisto+Z.plist.abcdef"));
    EXPECT_TRUE(fs::exists(folder.parent_path() / "target"));

    // Once its writer has gone, it is stale too.
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_EQ(SaveLoadManager::removeStaleTemporaries(), 1u);
    EXPECT_FALSE(fs::exists(live));

    // The notes beside the folder are written the same way: theirs go too, and nothing else.
    const fs::path notes = folder.parent_path() / "StoreChecks";
    writeBytes(notes / ".orvisto+X.check.q1W2e3", Bytes{1});
    writeBytes(notes / ".orvisto+X.plist.q1W2e3", Bytes{1});
    EXPECT_EQ(SaveLoadManager::removeStaleTemporaries(), 1u);
    EXPECT_FALSE(fs::exists(notes / ".orvisto+X.check.q1W2e3"));
    EXPECT_TRUE(fs::exists(notes / ".orvisto+X.plist.q1W2e3"));
    EXPECT_TRUE(fs::exists(notes / "orvisto+X.check"));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

// ---- writing ----

TEST_F(SaveLoadManagerTest, WrittenFileIsOwnerOnlyAndNoTemporaryIsLeft) {
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(1)}}, name, true), StoreStatus::Ok);
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value(2)}}, name, true), StoreStatus::Ok);
    struct stat info {};
    ASSERT_EQ(::stat(fileOf(name).c_str(), &info), 0);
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
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = before.size() + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testsupport::LogCapture capture;
    const StoreStatus status = SaveLoadManager::savePlistFrom(bigger, name, true);
    const std::string log = capture.text();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, StoreStatus::WriteFailed);
    EXPECT_EQ(readBytes(fileOf(name)), before);
    EXPECT_EQ(filesIn(documents()), std::vector<std::string>{name + ".plist"});
    EXPECT_NE(log.find("Failed to write " + fileOf(name).string() + ": "), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassPhrase), std::string::npos) << log;

    Dictionary into;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    EXPECT_EQ(into["DEV"], Value("old"));
}

TEST_F(SaveLoadManagerTest, ValueThatCannotBeArchivedAsItIsIsNotStored) {
    struct NotARecord : platform::Object {};
    const std::string name = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", Value("old")}}, name, true), StoreStatus::Ok);
    const Bytes before = readBytes(fileOf(name));
    const std::pair<const char*, Value> cases[] = {
        {"text with a NUL", Value(std::string("pass\0word", 9))},
        {"an object that is not a record", Value(std::make_shared<NotARecord>())},
        {"nested inside an array", Value(Array{Value("ok"), Value(std::string("a\0b", 3))})},
    };
    for (const auto& [label, value] : cases) {
        SCOPED_TRACE(label);
        testsupport::LogCapture capture;
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV", value}, {"OTHER", Value(1)}}, name, true),
                  StoreStatus::WriteFailed);
        const std::string log = capture.text();
        EXPECT_NE(log.find("Failed to write "), std::string::npos) << log;
        EXPECT_EQ(log.find("pass"), std::string::npos) << log;
        EXPECT_EQ(readBytes(fileOf(name)), before);
    }
}

TEST_F(SaveLoadManagerTest, SavesAndLoadsFromSeveralThreadsNeverSeeAHalfFile) {
    const std::string name = "orvisto+CameraDataCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"writer", Value(-1)}}, name, true), StoreStatus::Ok);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                Dictionary items{{"writer", Value(t)}, {"round", Value(i)}, {"pad", Value(std::string(100 * t, 'p'))}};
                if (SaveLoadManager::savePlistFrom(items, name, true) != StoreStatus::Ok)
                    ++failures;
                Dictionary into;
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
    const std::vector<std::string> names = {"../../escape", "..", "sub/dir", "a%2Fb", "a/b", ".plist-like"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"n", Value(static_cast<int>(i))}}, names[i], false),
                  StoreStatus::Ok);
    }
    // One file per name, all inside Documents, and one note per name in the store's notes beside
    // it; none elsewhere.
    EXPECT_EQ(filesIn(documents()).size(), names.size());
    EXPECT_EQ(filesIn(data), (std::vector<std::string>{"Documents", "StoreChecks"}));
    EXPECT_EQ(filesIn(data / "StoreChecks").size(), names.size());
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
    for (const std::string& name : {std::string(), tooLong, std::string(100, '/'), std::string("x\0y", 3)}) {
        Dictionary into;
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, name, false), StoreStatus::BadName);
        EXPECT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::BadName);
    }
    EXPECT_TRUE(filesIn(documents()).empty());
    const std::string longest(241, 'n');
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, longest, false), StoreStatus::Ok);
}

}  // namespace
}  // namespace livestore
