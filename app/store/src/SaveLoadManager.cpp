#include "SaveLoadManager.h"

#include "TidewellLog.h"
#include "AESData.h"
#include "AppState.h"
#include "platform/KeyedArchiver.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <sstream>

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace livestore {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// The archive key of the root dictionary.
constexpr const char* kRootKey = "Key";
constexpr std::string_view kExtension = ".plist";
// Room in one file name (NAME_MAX 255) for the extension and the temporary file's "." prefix
// and ".XXXXXX" suffix.
constexpr std::size_t kMaxEscapedNameLength = 255 - kExtension.size() - 8;

std::mutex& classLock() {
    static std::mutex lock;
    return lock;
}

std::string errnoText(int error) { return std::strerror(error); }

void logWriteFailure(const std::filesystem::path& path, const std::string& error) {
    TidewellLog_Print("store", QNTR::Log::kError, "Failed to write %s: %s", path.c_str(), error.c_str());
}

// Which file a path leads to, as far as the store's notes tell files apart: a file written anew
// (a rename over it, another writer's save) has another inode or modification time, while bits
// that rot on the disk change neither.
struct FileIdentity {
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// The whole file: NoFile when there is none or it is empty, Unreadable when it cannot be read.
StoreStatus readFile(const std::filesystem::path& path, Bytes& out, FileIdentity* identity = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? StoreStatus::NoFile : StoreStatus::Unreadable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return StoreStatus::Unreadable;
    }
    if (identity)
        *identity = identityOf(info);
    out.clear();
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return StoreStatus::Unreadable;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return out.empty() ? StoreStatus::NoFile : StoreStatus::Ok;
}

// One call's file: its path, the path of the store's note on it, and, for an encrypted file, the
// pass phrase.
struct StoreFile {
    std::filesystem::path path;
    std::filesystem::path notePath;
    std::optional<std::string> key;
};

// The notes live beside the Documents folder, not in it: the folder holds the store files alone,
// as it always did, and a note stays when its file is cut or replaced.
constexpr std::string_view kNotesFolder = "StoreChecks";
constexpr std::string_view kNoteExtension = ".check";  // as long as ".plist": the same names fit

std::filesystem::path notesFolderFor(const std::filesystem::path& documents) {
    return documents.parent_path() / std::string(kNotesFolder);
}

StoreStatus openStoreFile(std::string_view fileName, bool encrypted, StoreFile& file) {
    std::optional<std::filesystem::path> path = SaveLoadManager::pathForFileName(fileName);
    if (!path)
        return StoreStatus::BadName;
    file.path = std::move(*path);
    file.notePath = notesFolderFor(file.path.parent_path()) /
                    (SaveLoadManager::escapedFileName(fileName) + std::string(kNoteExtension));
    if (encrypted) {
        file.key = appcore::AppState::shared().encryptKey();
        if (file.key->empty())
            return StoreStatus::NoKey;
    }
    return StoreStatus::Ok;
}

std::optional<Bytes> sha256(std::span<const std::uint8_t> data) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    digest.resize(size);
    return digest;
}

std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

std::optional<Bytes> bytesOfHex(std::string_view text) {
    const auto nibble = [](char c) -> int {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// What the store knows of a file beyond the file itself, kept in a small note of its own (see
// notesFolderFor): that an encrypted file has been written with its check, so that one without
// it is damage and not a file from before the check; and, for a plain file, the digest of the
// bytes the store last wrote and the file they went into, so that bits that rot in the keyed
// archive are found without a byte of it changing. The digest speaks for that file only: once
// another writer wrote the file (an earlier build, a copy put back), it holds what that writer
// wrote and loads as it always did.
//
//   store note 1
//   checked                                  (encrypted), or
//   digest <hex SHA-256> <inode> <mtime seconds> <mtime nanoseconds>   (plain)
//   sum <hex SHA-256 of the lines above>
//
// A note that does not read back whole is no note: the file is then read as it was before notes.
struct CheckNote {
    bool checked = false;
    std::optional<Bytes> digest;
    FileIdentity written;
};

constexpr std::string_view kNoteHeader = "store note 1\n";

std::optional<std::string> noteText(const CheckNote& note) {
    std::ostringstream body;
    body << kNoteHeader;
    if (note.digest)
        body << "digest " << hexOf(*note.digest) << ' ' << note.written.inode << ' ' << note.written.seconds << ' '
             << note.written.nanoseconds << '\n';
    else
        body << "checked\n";
    std::string text = body.str();
    const auto sum = sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!sum)
        return std::nullopt;
    text += "sum " + hexOf(*sum) + "\n";
    return text;
}

std::optional<CheckNote> readNote(const std::filesystem::path& path) {
    Bytes bytes;
    if (readFile(path, bytes) != StoreStatus::Ok || bytes.size() > 1024)
        return std::nullopt;
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t sumAt = text.rfind("sum ");
    if (sumAt == std::string::npos || !text.starts_with(kNoteHeader) || !text.ends_with('\n'))
        return std::nullopt;
    const std::string body = text.substr(0, sumAt);
    const auto sum = sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!sum || text.substr(sumAt + 4, text.size() - sumAt - 5) != hexOf(*sum))
        return std::nullopt;

    std::istringstream line(body.substr(kNoteHeader.size()));
    std::string kind;
    line >> kind;
    CheckNote note;
    if (kind == "checked") {
        note.checked = true;
    } else if (kind == "digest") {
        std::string hex;
        line >> hex >> note.written.inode >> note.written.seconds >> note.written.nanoseconds;
        note.digest = bytesOfHex(hex);
        if (!line || !note.digest || note.digest->size() != 32)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return note;
}

constexpr std::size_t kTrailerSize = sizeof kCheckMarker + appcore::AESData::kCheckTagSize;

// The cipher text of an encrypted file: the part before the marker for a file whose check holds
// (`hadCheck` set), all of it for a file written before the check existed (no marker where the
// check would begin), nothing for one whose check fails, nor for one without a check when
// `mustHaveCheck`: a file once written with its check that lost it was cut.
std::optional<std::span<const std::uint8_t>> checkedCipherText(const Bytes& bytes, const std::string& key,
                                                               bool mustHaveCheck, bool& hadCheck) {
    const std::span<const std::uint8_t> all(bytes);
    hadCheck = false;
    if (all.size() < kTrailerSize + appcore::kAESBlockSize ||
        !std::equal(std::begin(kCheckMarker), std::end(kCheckMarker), all.end() - kTrailerSize)) {
        if (mustHaveCheck)
            return std::nullopt;
        return all;
    }
    const std::size_t checked = all.size() - appcore::AESData::kCheckTagSize;
    if (!appcore::AESData::checkTagMatchesWithString(all.first(checked), all.subspan(checked), key))
        return std::nullopt;
    hadCheck = true;
    return all.first(all.size() - kTrailerSize);
}

// What a read learnt beside the root: the store's note on the file, and whether the file (an
// encrypted one) passed its check.
struct ReadFacts {
    std::optional<CheckNote> note;
    bool hadCheck = false;
};

// The file's root dictionary (the object under "Key"), checked and decrypted first when it is
// encrypted. A file that holds something else than such an archive, or that its note says is
// not what the store wrote, is Unreadable.
StoreStatus readRoot(const StoreFile& file, Dictionary& root, ReadFacts* facts = nullptr) {
    Bytes bytes;
    FileIdentity identity;
    if (const StoreStatus status = readFile(file.path, bytes, &identity); status != StoreStatus::Ok)
        return status;
    const std::optional<CheckNote> note = readNote(file.notePath);
    if (facts)
        facts->note = note;
    if (file.key) {
        bool hadCheck = false;
        const auto cipher = checkedCipherText(bytes, *file.key, note && note->checked, hadCheck);
        if (!cipher)
            return StoreStatus::Unreadable;
        if (facts)
            facts->hadCheck = hadCheck;
        try {
            std::optional<Bytes> plain = appcore::AESData::decryptWithString(*cipher, *file.key);
            if (!plain)
                return StoreStatus::Unreadable;
            bytes = std::move(*plain);
        } catch (const std::exception&) {
            // Wrong key or damaged bytes: the padding does not check out.
            return StoreStatus::Unreadable;
        }
    } else if (note && note->digest && note->written == identity) {
        if (const auto digest = sha256(bytes); digest && *digest != *note->digest)
            return StoreStatus::Unreadable;
    }
    platform::KeyedUnarchiver coder(bytes);
    if (coder.failed())
        return StoreStatus::Unreadable;
    Value object = coder.decodeObject(kRootKey);
    if (coder.failed())
        return StoreStatus::Unreadable;
    coder.finishDecoding();
    const Dictionary* dictionary = object.dictionary();
    if (!dictionary)
        return StoreStatus::Unreadable;
    root = *dictionary;
    return StoreStatus::Ok;
}

// The items of the root's entry for `name`, each unarchived by itself. No entry gives none. An
// entry that is not a dictionary of archives, or one item that does not decode, makes the whole
// entry Unreadable: handing out the others would let the next save drop that item for good.
StoreStatus decodeEntry(const Dictionary& root, std::string_view name, Dictionary& items) {
    const Value* entry = root.find(name);
    if (!entry)
        return StoreStatus::Ok;
    const Dictionary* stored = entry->dictionary();
    if (!stored)
        return StoreStatus::Unreadable;
    for (const auto& [itemKey, data] : *stored) {
        const Bytes* archive = data.bytes();
        if (!archive)
            return StoreStatus::Unreadable;
        std::optional<Value> value = platform::KeyedUnarchiver::unarchiveObjectWithData(*archive);
        if (!value)
            return StoreStatus::Unreadable;
        items.set(itemKey, std::move(*value));
    }
    return StoreStatus::Ok;
}

bool writeAll(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes `data` to `target` so that the file holds either its old or its new content, whatever
// fails: a temporary file readable only by the user in the same folder is written, synced and
// renamed over the target, and the folder is synced. On failure `error` says why.
bool writeAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, std::string& error,
                     FileIdentity* written = nullptr) {
    const std::filesystem::path folder = target.parent_path();
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    // Held until the file is closed: it tells removeStaleTemporaries of any process that this
    // one is being written.
    ::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    // The rename below keeps both the inode and the modification time.
    struct stat info {};
    if (ok && written && ::fstat(fd, &info) == 0)
        *written = identityOf(info);
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = errnoText(failure);
        return false;
    }
    // The rename is durable only once the folder is synced. If that fails the new content may
    // already be in place, but nothing says it will survive a crash, so the save is not reported
    // as done.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 || ::fsync(folderFd) != 0) {
        error = errnoText(errno);
        if (folderFd >= 0)
            ::close(folderFd);
        return false;
    }
    ::close(folderFd);
    return true;
}

// Writes the store's note on a file, atomically as the files themselves. A note that cannot be
// written is logged and otherwise let go: the file it would speak for is written already, and the
// note it leaves in place does not speak against it (a plain file's old note names another file;
// an encrypted file's says no more than that it is written with its check, which it is).
void writeNote(const std::filesystem::path& path, const CheckNote& note) {
    std::string error;
    const std::optional<std::string> text = noteText(note);
    if (!text) {
        error = "no digest";
    } else if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
        error = errnoText(errno);
    } else if (writeAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()),
                               error)) {
        return;
    }
    logWriteFailure(path, error);
}

// After a read that found an encrypted file's check good: from then on the file must have one,
// even if it was written by a build that kept no note.
void noteCheckFound(const StoreFile& file, const ReadFacts& facts) {
    if (file.key && facts.hadCheck && !(facts.note && facts.note->checked))
        writeNote(file.notePath, CheckNote{.checked = true, .digest = std::nullopt, .written = {}});
}

// The name a file of the folder was made from, or nothing when the store would not have made
// a file of that name: "<escaped name>.plist" where the escaping of the name gives it back.
std::optional<std::string> storeNameOfFile(std::string_view file, std::string_view extension = kExtension) {
    if (file.size() <= extension.size() || !file.ends_with(extension))
        return std::nullopt;
    const std::string_view escaped = file.substr(0, file.size() - extension.size());
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && escaped.size() - i >= 3) {
            const std::string_view code = escaped.substr(i + 1, 2);
            const char c = code == "2F" ? '/' : code == "5C" ? '\\' : code == "25" ? '%' : code == "2E" ? '.' : '\0';
            if (c == '\0')
                return std::nullopt;
            name += c;
            i += 2;
        } else {
            name += escaped[i];
        }
    }
    if (name.empty() || escaped.size() > kMaxEscapedNameLength || SaveLoadManager::escapedFileName(name) != escaped)
        return std::nullopt;
    return name;
}

// Whether a file name is that of a save's temporary file: "." + a store file's (or a note's)
// name + "." and the six letters or digits mkostemp puts in place of "XXXXXX".
bool isTemporaryName(std::string_view file, std::string_view extension = kExtension) {
    constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
    if (file.size() < 1 + kSuffix + extension.size() + 1 || file.front() != '.')
        return false;
    const std::string_view suffix = file.substr(file.size() - kSuffix);
    if (suffix.front() != '.' || !std::all_of(suffix.begin() + 1, suffix.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        return false;
    return storeNameOfFile(file.substr(1, file.size() - 1 - kSuffix), extension).has_value();
}

// The entries of a folder (names only), or none when it cannot be listed.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

std::optional<std::filesystem::path> documentsFolder() {
    try {
        return platform::Paths::documentsDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Renames `from` to `to` unless `to` exists; false with errno set otherwise.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

const char* toString(StoreStatus status) {
    switch (status) {
    case StoreStatus::Ok:
        return "Ok";
    case StoreStatus::NoFile:
        return "NoFile";
    case StoreStatus::Unreadable:
        return "Unreadable";
    case StoreStatus::WriteFailed:
        return "WriteFailed";
    case StoreStatus::BadName:
        return "BadName";
    case StoreStatus::NoKey:
        return "NoKey";
    }
    return "?";
}

std::string SaveLoadManager::escapedFileName(std::string_view fileName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(fileName.size());
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (c == '/' || c == '\\' || c == '%' || (c == '.' && i == 0)) {
            const auto byte = static_cast<unsigned char>(c);
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::optional<std::filesystem::path> SaveLoadManager::pathForFileName(std::string_view fileName) {
    // A NUL could not survive in the archive either: its strings end there, so the root's entry
    // would lose the rest of the name.
    if (fileName.empty() || fileName.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string name = escapedFileName(fileName);
    if (name.size() > kMaxEscapedNameLength)
        return std::nullopt;
    name += kExtension;
    try {
        return platform::Paths::documentsDirectory() / name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

StoreStatus SaveLoadManager::loadPlistTo(Dictionary& into, std::string_view fileName, bool ecrypt) {
    std::lock_guard lock(classLock());
    StoreFile file;
    if (const StoreStatus status = openStoreFile(fileName, ecrypt, file); status != StoreStatus::Ok)
        return status;

    Dictionary root;
    ReadFacts facts;
    if (const StoreStatus status = readRoot(file, root, &facts); status != StoreStatus::Ok)
        return status;
    noteCheckFound(file, facts);
    Dictionary items;
    if (const StoreStatus status = decodeEntry(root, fileName, items); status != StoreStatus::Ok)
        return status;
    into.merge(items);
    return StoreStatus::Ok;
}

StoreStatus SaveLoadManager::savePlistFrom(const Dictionary& from, std::string_view fileName, bool ecrypt) {
    std::lock_guard lock(classLock());
    StoreFile file;
    if (const StoreStatus status = openStoreFile(fileName, ecrypt, file); status != StoreStatus::Ok)
        return status;

    Dictionary root;
    ReadFacts facts;
    const StoreStatus readStatus = readRoot(file, root, &facts);
    if (readStatus == StoreStatus::NoFile) {
        root.clear();
    } else if (readStatus != StoreStatus::Ok) {
        return readStatus;
    } else {
        // The entry about to be replaced must be one a load could have read: otherwise the
        // caller never saw its items and this save would drop them.
        Dictionary unused;
        if (const StoreStatus status = decodeEntry(root, fileName, unused); status != StoreStatus::Ok)
            return status;
    }

    Bytes data;
    try {
        // A value the archive cannot hold as it is (text with a NUL, an object that is not a
        // record) would come back changed: the save refuses rather than store it so. The reason
        // is not logged, as it may quote the value.
        Dictionary inner;
        for (const auto& [itemKey, value] : from) {
            std::string reason;
            Bytes item = platform::KeyedArchiver::archivedDataWithRootObject(value, &reason);
            if (item.empty()) {
                logWriteFailure(file.path, "an item cannot be archived as it is");
                return StoreStatus::WriteFailed;
            }
            inner.set(itemKey, std::move(item));
        }
        root.set(std::string(fileName), std::move(inner));

        platform::KeyedArchiver coder;
        coder.encodeObject(root, kRootKey);
        coder.finishEncoding();
        if (coder.failed()) {
            logWriteFailure(file.path, "the file cannot be archived as it is");
            return StoreStatus::WriteFailed;
        }
        data = coder.encodedData();
        if (file.key) {
            std::optional<Bytes> cipher = appcore::AESData::encryptWithString(data, *file.key);
            if (!cipher) {
                logWriteFailure(file.path, "encryption failed");
                return StoreStatus::WriteFailed;
            }
            data = std::move(*cipher);
            data.insert(data.end(), std::begin(kCheckMarker), std::end(kCheckMarker));
            const Bytes tag = appcore::AESData::checkTagWithString(data, *file.key);
            data.insert(data.end(), tag.begin(), tag.end());
        }
    } catch (const std::exception& e) {
        logWriteFailure(file.path, e.what());
        return StoreStatus::WriteFailed;
    }

    std::string error;
    FileIdentity written;
    if (!writeAtomically(file.path, data, error, &written)) {
        logWriteFailure(file.path, error);
        return StoreStatus::WriteFailed;
    }
    if (file.key) {
        if (!(facts.note && facts.note->checked))
            writeNote(file.notePath, CheckNote{.checked = true, .digest = std::nullopt, .written = {}});
    } else if (std::optional<Bytes> digest = sha256(data)) {
        writeNote(file.notePath, CheckNote{.checked = false, .digest = std::move(digest), .written = written});
    }
    return StoreStatus::Ok;
}

}  // namespace livestore

namespace livestore {

SetAside SaveLoadManager::setAsideIfUnreadable(std::string_view fileName, bool ecrypt) {
    std::lock_guard lock(classLock());
    SetAside result;
    StoreFile file;
    if (const StoreStatus status = openStoreFile(fileName, ecrypt, file); status != StoreStatus::Ok) {
        result.status = status;
        return result;
    }
    Dictionary root;
    ReadFacts facts;
    result.status = readRoot(file, root, &facts);
    if (result.status == StoreStatus::Ok) {
        noteCheckFound(file, facts);
        Dictionary items;
        result.status = decodeEntry(root, fileName, items);
    }
    if (result.status != StoreStatus::Unreadable)
        return result;

    const std::string base = file.path.string() + ".damaged";
    for (int n = 1; n <= 1000; ++n) {
        const std::filesystem::path aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (renameWithoutReplacing(file.path, aside)) {
            syncFolder(file.path.parent_path());
            result.keptAs = aside;
            return result;
        }
        if (errno != EEXIST)
            break;
    }
    return result;
}

bool SaveLoadManager::hasNote(std::string_view fileName) {
    std::lock_guard lock(classLock());
    StoreFile file;
    if (openStoreFile(fileName, false, file) != StoreStatus::Ok)
        return false;
    std::error_code error;
    // A note that does not read back whole still says that a file was there.
    return std::filesystem::exists(file.notePath, error);
}

std::vector<std::string> SaveLoadManager::storeFileNames() {
    std::vector<std::string> names;
    const auto folder = documentsFolder();
    if (!folder)
        return names;
    for (const std::string& entry : entriesOf(*folder)) {
        struct stat info {};
        if (const auto name = storeNameOfFile(entry);
            name && ::lstat((*folder / entry).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(*name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t SaveLoadManager::removeStaleTemporaries() {
    // No save of this process runs meanwhile; one of another process holds its file's lock. The
    // notes beside the Documents folder are written the same way.
    std::lock_guard lock(classLock());
    const auto documents = documentsFolder();
    if (!documents)
        return 0;
    std::size_t removed = 0;
    const std::pair<std::filesystem::path, std::string_view> folders[] = {{*documents, kExtension},
                                                                          {notesFolderFor(*documents), kNoteExtension}};
    for (const auto& [folder, extension] : folders) {
        std::size_t removedHere = 0;
        for (const std::string& entry : entriesOf(folder)) {
            if (!isTemporaryName(entry, extension))
                continue;
            const std::filesystem::path path = folder / entry;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat opened {};
            struct stat named {};
            // Only a regular file that no writer holds, and still the one under that name.
            if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
                ::unlink(path.c_str()) == 0)
                ++removedHere;
            ::close(fd);
        }
        if (removedHere > 0)
            syncFolder(folder);
        removed += removedHere;
    }
    return removed;
}

}  // namespace livestore
