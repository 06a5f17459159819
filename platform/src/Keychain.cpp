// Two stores stand behind the keychain:
//  - the desktop's Secret Service through QtKeychain, when a QCoreApplication exists and a
//    session bus is named in the environment. QtKeychain's jobs finish asynchronously: each
//    call here hands its job to a thread of the keychain's own, which runs it in a local event
//    loop, and waits for it, so the API stays synchronous and the caller's event loop does not
//    turn meanwhile (no main-queue task runs inside another). The job and its loop live on that
//    thread's stack for the length of the call.
//  - a file under Paths::configDirectory(), used when there is no Secret Service (no session
//    bus, no keyring daemon, a job that answers "no backend" or "access denied"), or always
//    with ORVISTO_KEYCHAIN=file. Its content is sealed with AES-256-GCM under a random key of
//    this installation kept beside it; both files are rw------- in a rwx------ folder, and the
//    data file is replaced atomically (temporary file, fsync, rename).
// A data file that exists but cannot be opened with its key (damaged, truncated, key lost) reads
// as Failed. A later setPassword renames it aside, byte for byte, to
// "keychain.dat.damaged-<time>" (the key too when the key itself is damaged) and starts a new
// file, so the user can sign in again while the old secrets stay on disk for recovery; a
// deletePassword never touches such a file. Secrets are never logged.
//
// Anything that can read the user's config folder can read both the key and the data, so at
// start (startUp) the items of a keychain file move into the Secret Service when one answers.
#include "platform/Keychain.h"

#include "TidewellLog.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The file store

constexpr char kDataName[] = "keychain.dat";
constexpr char kKeyName[] = "keychain.key";
constexpr char kLockName[] = "keychain.lock";
constexpr unsigned char kMagic[4] = {'O', 'K', 'C', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using ByteString = std::vector<unsigned char>;

struct Item {
    std::string service;
    std::string account;
    std::string secret;
};

// Wipes the secrets it holds when it goes.
struct Items {
    std::vector<Item> list;
    Items() = default;
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() { clear(); }
    void clear() {
        for (auto& item : list)
            OPENSSL_cleanse(item.secret.data(), item.secret.size());
        list.clear();
    }
    Item* find(const std::string& service, const std::string& account) {
        for (auto& item : list)
            if (item.service == service && item.account == account)
                return &item;
        return nullptr;
    }
};

struct SecureBytes {
    ByteString bytes;
    ~SecureBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

enum class ReadResult { Ok, Missing, IoError };

ReadResult readWhole(const fs::path& path, ByteString& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::IoError;
    out.clear();
    unsigned char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::IoError;
        }
        if (n == 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return ReadResult::Ok;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `bytes` to `path` so that a reader sees either the old file or the whole new one.
bool writeAtomically(const fs::path& path, const ByteString& bytes) {
    std::string pattern = path.string() + ".XXXXXX";
    Fd fd(::mkstemp(pattern.data()));
    if (fd.get() < 0)
        return false;
    bool ok = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && writeAll(fd.get(), bytes.data(), bytes.size()) &&
              ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    if (ok)
        ok = ::rename(pattern.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

void putU32(ByteString& out, std::size_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xff));
}

void putString(ByteString& out, const std::string& s) {
    putU32(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

class RecordReader {
public:
    explicit RecordReader(const ByteString& bytes) : bytes_(bytes) {}
    bool u32(std::uint32_t& v) {
        if (bytes_.size() - pos_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | bytes_[pos_++];
        return true;
    }
    bool string(std::string& s) {
        std::uint32_t size = 0;
        if (!u32(size) || bytes_.size() - pos_ < size)
            return false;
        s.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
        pos_ += size;
        return true;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    const ByteString& bytes_;
    std::size_t pos_ = 0;
};

ByteString serialize(const Items& items) {
    ByteString out;
    putU32(out, items.list.size());
    for (const auto& item : items.list) {
        putString(out, item.service);
        putString(out, item.account);
        putString(out, item.secret);
    }
    return out;
}

bool parse(const ByteString& plain, Items& items) {
    RecordReader reader(plain);
    std::uint32_t count = 0;
    if (!reader.u32(count))
        return false;
    // Each item takes at least 12 bytes, so a count cannot ask for more than the input holds.
    if (count > plain.size() / 12)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        Item item;
        if (!reader.string(item.service) || !reader.string(item.account) || !reader.string(item.secret)) {
            OPENSSL_cleanse(item.secret.data(), item.secret.size());
            return false;
        }
        items.list.push_back(std::move(item));
    }
    return reader.atEnd();
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

bool seal(const ByteString& key, const ByteString& plain, ByteString& out) {
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return false;
    CipherContext c;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1)
        return false;
    int len = 0;
    if (EVP_EncryptUpdate(c.ctx, nullptr, &len, kMagic, sizeof kMagic) != 1)
        return false;
    out.assign(kMagic, kMagic + sizeof kMagic);
    out.insert(out.end(), nonce, nonce + sizeof nonce);
    const std::size_t start = out.size();
    out.resize(start + plain.size() + kTagSize);
    if (EVP_EncryptUpdate(c.ctx, out.data() + start, &len, plain.data(), static_cast<int>(plain.size())) != 1)
        return false;
    int tail = 0;
    if (EVP_EncryptFinal_ex(c.ctx, out.data() + start + len, &tail) != 1)
        return false;
    const std::size_t tagAt = start + static_cast<std::size_t>(len + tail);
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + tagAt) != 1)
        return false;
    out.resize(tagAt + kTagSize);
    return true;
}

bool open(const ByteString& key, const ByteString& sealed, SecureBytes& plain) {
    const std::size_t header = sizeof kMagic + kNonceSize;
    if (sealed.size() < header + kTagSize || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
        return false;
    const std::size_t bodySize = sealed.size() - header - kTagSize;
    CipherContext c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data() + sizeof kMagic) != 1)
        return false;
    int len = 0;
    if (EVP_DecryptUpdate(c.ctx, nullptr, &len, kMagic, sizeof kMagic) != 1)
        return false;
    plain.bytes.resize(bodySize);
    if (EVP_DecryptUpdate(c.ctx, plain.bytes.data(), &len, sealed.data() + header, static_cast<int>(bodySize)) != 1)
        return false;
    std::vector<unsigned char> tag(sealed.end() - kTagSize, sealed.end());
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1)
        return false;
    int tail = 0;
    return EVP_DecryptFinal_ex(c.ctx, plain.bytes.data() + len, &tail) == 1;
}

std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

// One keychain file folder, locked against other threads and processes for the length of an
// operation (a mutex in the process; flock on a lock file beside the data across processes,
// shared for reads, exclusive for changes).
class FileStore {
public:
    enum class State { Ok, Missing, Damaged, IoError };

    explicit FileStore(bool exclusive) : guard_(fileMutex()), dir_(Paths::configDirectory()) {
        lock_.reset(::open((dir_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
        while (lock_.get() >= 0 && ::flock(lock_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0)
            if (errno != EINTR)
                lock_.reset();
    }
    // Reads the items. A missing data file is an empty keychain; a store that could not be
    // locked reads as an I/O error.
    State load(Items& items) {
        if (lock_.get() < 0)
            return State::IoError;
        ByteString sealed;
        switch (readWhole(dir_ / kDataName, sealed)) {
        case ReadResult::Missing:
            return State::Missing;
        case ReadResult::IoError:
            return State::IoError;
        case ReadResult::Ok:
            break;
        }
        SecureBytes key;
        switch (readWhole(dir_ / kKeyName, key.bytes)) {
        case ReadResult::IoError:
            return State::IoError;
        case ReadResult::Missing:
            keyDamaged_ = true;
            return State::Damaged;
        case ReadResult::Ok:
            break;
        }
        if (key.bytes.size() != kKeySize) {
            keyDamaged_ = true;
            return State::Damaged;
        }
        SecureBytes plain;
        if (!open(key.bytes, sealed, plain) || !parse(plain.bytes, items))
            return State::Damaged;
        return State::Ok;
    }

    // Moves a damaged data file (and a damaged key) aside under a name that says when, never
    // over an earlier copy.
    bool setAside() {
        std::string suffix = ".damaged-" + timestamp();
        std::error_code ec;
        for (int n = 2; fs::exists(dir_ / (kDataName + suffix), ec) || fs::exists(dir_ / (kKeyName + suffix), ec); ++n)
            suffix = ".damaged-" + timestamp() + "-" + std::to_string(n);
        if (::rename((dir_ / kDataName).c_str(), (dir_ / (kDataName + suffix)).c_str()) != 0)
            return false;
        if (keyDamaged_) {
            const fs::path key = dir_ / kKeyName;
            if (::rename(key.c_str(), (dir_ / (kKeyName + suffix)).c_str()) != 0 && errno != ENOENT)
                return false;
        }
        return true;
    }

    bool save(const Items& items) {
        SecureBytes key;
        switch (readWhole(dir_ / kKeyName, key.bytes)) {
        case ReadResult::IoError:
            return false;
        case ReadResult::Missing:
            key.bytes.resize(kKeySize);
            if (RAND_bytes(key.bytes.data(), kKeySize) != 1 || !writeAtomically(dir_ / kKeyName, key.bytes))
                return false;
            break;
        case ReadResult::Ok:
            if (key.bytes.size() != kKeySize)
                return false;
            break;
        }
        SecureBytes plain;
        plain.bytes = serialize(items);
        ByteString sealed;
        return seal(key.bytes, plain.bytes, sealed) && writeAtomically(dir_ / kDataName, sealed);
    }

private:
    static std::string timestamp() {
        const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
        return text;
    }

    std::lock_guard<std::mutex> guard_;
    fs::path dir_;
    Fd lock_;
    bool keyDamaged_ = false;
};

Keychain::Status fileSet(const std::string& service, const std::string& account, const std::string& secret) {
    FileStore store(true);
    Items items;
    switch (store.load(items)) {
    case FileStore::State::IoError:
        return Keychain::Status::Failed;
    case FileStore::State::Damaged:
        items.clear();
        if (!store.setAside())
            return Keychain::Status::Failed;
        break;
    case FileStore::State::Missing:
    case FileStore::State::Ok:
        break;
    }
    if (Item* item = items.find(service, account)) {
        OPENSSL_cleanse(item->secret.data(), item->secret.size());
        item->secret = secret;
    } else {
        items.list.push_back({service, account, secret});
    }
    return store.save(items) ? Keychain::Status::Ok : Keychain::Status::Failed;
}

std::optional<std::string> fileGet(const std::string& service, const std::string& account, Keychain::Status& status) {
    FileStore store(false);
    Items items;
    switch (store.load(items)) {
    case FileStore::State::IoError:
    case FileStore::State::Damaged:
        status = Keychain::Status::Failed;
        return std::nullopt;
    case FileStore::State::Missing:
    case FileStore::State::Ok:
        break;
    }
    if (const Item* item = items.find(service, account)) {
        status = Keychain::Status::Ok;
        return item->secret;
    }
    status = Keychain::Status::NotFound;
    return std::nullopt;
}

Keychain::Status fileDelete(const std::string& service, const std::string& account) {
    FileStore store(true);
    Items items;
    switch (store.load(items)) {
    case FileStore::State::IoError:
    case FileStore::State::Damaged:
        return Keychain::Status::Failed;
    case FileStore::State::Missing:
        return Keychain::Status::NotFound;
    case FileStore::State::Ok:
        break;
    }
    Item* item = items.find(service, account);
    if (!item)
        return Keychain::Status::NotFound;
    OPENSSL_cleanse(item->secret.data(), item->secret.size());
    items.list.erase(items.list.begin() + (item - items.list.data()));
    return store.save(items) ? Keychain::Status::Ok : Keychain::Status::Failed;
}

bool fileExists() {
    std::error_code ec;
    return fs::exists(Paths::configDirectory() / kDataName, ec);
}

// ---------------------------------------------------------------------------------------------
// The Secret Service through QtKeychain

// What a QtKeychain job came to: Unavailable sends the call on to the file.
enum class ServiceResult { Ok, NotFound, Failed, Unavailable };

bool secretServiceWanted() {
    if (const char* forced = std::getenv("ORVISTO_KEYCHAIN"); forced && std::string_view(forced) == "file")
        return false;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus && QCoreApplication::instance() != nullptr;
}

// A desktop keyring may ask the user to unlock it; past this the call gives up as Failed.
constexpr int kJobTimeoutMs = 120000;

template <class Job>
ServiceResult runJob(Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec();
    if (!finished)
        return ServiceResult::Failed;
    switch (job.error()) {
    case QKeychain::NoError:
        return ServiceResult::Ok;
    case QKeychain::EntryNotFound:
        return ServiceResult::NotFound;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
        return ServiceResult::Failed;
    default:
        // No backend, access denied, not implemented, or a bus error: no usable keyring here.
        return ServiceResult::Unavailable;
    }
}

// Runs `body` on the keychain's thread and waits for it. The thread and its context object are
// made on first use and live as long as the process.
void onKeyringThread(const std::function<void()>& body) {
    static std::mutex mutex;
    static QThread* thread = nullptr;
    static QObject* context = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!thread) {
            thread = new QThread();
            thread->setObjectName(QStringLiteral("keychain"));
            thread->start();
            context = new QObject();
            context->moveToThread(thread);
        }
    }
    if (QThread::currentThread() == thread)
        body();
    else
        QMetaObject::invokeMethod(
            context, [&body] { body(); }, Qt::BlockingQueuedConnection);
}

template <class Job>
ServiceResult runOnKeyringThread(const std::string& service, const std::string& account,
                                 const std::function<void(Job&)>& prepare = {},
                                 const std::function<void(Job&)>& collect = {}) {
    ServiceResult result = ServiceResult::Failed;
    onKeyringThread([&] {
        Job job(QString::fromStdString(service));
        job.setKey(QString::fromStdString(account));
        if (prepare)
            prepare(job);
        result = runJob(job);
        if (result == ServiceResult::Ok && collect)
            collect(job);
    });
    return result;
}

bool sameSecret(const QByteArray& stored, const std::string& secret) {
    return static_cast<std::size_t>(stored.size()) == secret.size() &&
           CRYPTO_memcmp(stored.constData(), secret.data(), secret.size()) == 0;
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// What moving one item of the file into the Secret Service came to.
enum class MoveResult { Moved, Differs, Failed };

MoveResult moveItem(const Item& item) {
    QByteArray stored;
    const auto collect = [&](QKeychain::ReadPasswordJob& job) { stored = job.binaryData(); };
    ServiceResult found = runOnKeyringThread<QKeychain::ReadPasswordJob>(item.service, item.account, {}, collect);
    if (found == ServiceResult::Ok) {
        // Already there (an earlier move cut short): the same secret counts as moved. Another one
        // is what every read has returned so far; the file's stays where it is.
        const bool same = sameSecret(stored, item.secret);
        wipe(stored);
        return same ? MoveResult::Moved : MoveResult::Differs;
    }
    if (found != ServiceResult::NotFound)
        return MoveResult::Failed;
    const auto written = runOnKeyringThread<QKeychain::WritePasswordJob>(
        item.service, item.account, [&](QKeychain::WritePasswordJob& job) {
            job.setBinaryData(QByteArray(item.secret.data(), static_cast<qsizetype>(item.secret.size())));
        });
    if (written != ServiceResult::Ok)
        return MoveResult::Failed;
    found = runOnKeyringThread<QKeychain::ReadPasswordJob>(item.service, item.account, {}, collect);
    const bool verified = found == ServiceResult::Ok && sameSecret(stored, item.secret);
    wipe(stored);
    return verified ? MoveResult::Moved : MoveResult::Failed;
}

void syncFolder(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Where the secrets live is worth a notice; a file that cannot be read, opened or emptied is a
// failure.
void logLine(int level, const std::string& line) { TidewellLog_Print("keychain", level, "keychain: %s", line.c_str()); }

}  // namespace

Keychain::Backing Keychain::startUp() {
    const fs::path dir = Paths::configDirectory();
    const fs::path data = dir / kDataName;
    const fs::path key = dir / kKeyName;
    // Any item will do to ask whether a Secret Service answers: found or not found, it does.
    const bool serviceAnswers = secretServiceWanted() &&
                                runOnKeyringThread<QKeychain::ReadPasswordJob>(
                                    Paths::bundleIdentifier(), "keychain start-up probe") != ServiceResult::Unavailable;
    if (!serviceAnswers) {
        logLine(QNTR::Log::kNotice, "no Secret Service answers; secrets are kept in the file " + data.string() +
                                        ", encrypted under the key in " + key.string() +
                                        " beside it, so whoever can read that folder can read them");
        return Backing::File;
    }

    FileStore store(true);
    Items items;
    switch (store.load(items)) {
    case FileStore::State::Missing: {
        // A key without data protects nothing; it may be left from a move cut short.
        if (::unlink(key.c_str()) == 0)
            syncFolder(dir);
        return Backing::SecretService;
    }
    case FileStore::State::IoError:
        logLine(QNTR::Log::kError, "the keychain file " + data.string() + " cannot be read; it stays where it is");
        return Backing::FileKept;
    case FileStore::State::Damaged:
        logLine(QNTR::Log::kError, "the keychain file " + data.string() +
                                       " cannot be opened with its key; it stays where it is and nothing was moved");
        return Backing::FileKept;
    case FileStore::State::Ok:
        break;
    }

    std::size_t moved = 0, differing = 0, failed = 0;
    for (const Item& item : items.list) {
        switch (moveItem(item)) {
        case MoveResult::Moved:
            ++moved;
            break;
        case MoveResult::Differs:
            ++differing;
            break;
        case MoveResult::Failed:
            ++failed;
            break;
        }
    }
    if (differing > 0 || failed > 0) {
        logLine(QNTR::Log::kError, "the keychain file " + data.string() + " stays: of its " +
                                       std::to_string(items.list.size()) + " secret(s), " + std::to_string(failed) +
                                       " could not be moved into the Secret Service and " + std::to_string(differing) +
                                       " differ from the one it holds");
        return Backing::FileKept;
    }
    // Every item is in the Secret Service and was read back from it: the file has done its work.
    // The data goes first, so that an interruption leaves at most a key that protects nothing.
    if (::unlink(data.c_str()) != 0) {
        logLine(QNTR::Log::kError, "the secrets of " + data.string() +
                                       " were moved into the Secret Service, but the file could not be removed");
        return Backing::FileKept;
    }
    syncFolder(dir);
    ::unlink(key.c_str());
    syncFolder(dir);
    logLine(QNTR::Log::kNotice, std::to_string(moved) + " secret(s) moved from " + data.string() +
                                    " into the Secret Service; the file and its key were removed");
    return Backing::Moved;
}

Keychain::Status Keychain::setPassword(const std::string& service, const std::string& account,
                                       const std::string& secret) {
    if (secretServiceWanted()) {
        const auto result =
            runOnKeyringThread<QKeychain::WritePasswordJob>(service, account, [&](QKeychain::WritePasswordJob& job) {
                job.setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
            });
        switch (result) {
        case ServiceResult::Ok:
            return Status::Ok;
        case ServiceResult::NotFound:
        case ServiceResult::Failed:
            return Status::Failed;
        case ServiceResult::Unavailable:
            break;
        }
    }
    return fileSet(service, account, secret);
}

std::optional<std::string> Keychain::password(const std::string& service, const std::string& account, Status* status) {
    Status local = Status::Failed;
    Status& result = status ? *status : local;
    if (secretServiceWanted()) {
        QByteArray data;
        const auto found = runOnKeyringThread<QKeychain::ReadPasswordJob>(
            service, account, {}, [&](QKeychain::ReadPasswordJob& job) { data = job.binaryData(); });
        switch (found) {
        case ServiceResult::Ok:
            result = Status::Ok;
            return std::string(data.constData(), static_cast<std::size_t>(data.size()));
        case ServiceResult::Failed:
            result = Status::Failed;
            return std::nullopt;
        case ServiceResult::NotFound:
            // An item written while the keyring was unavailable lives in the file.
            if (!fileExists()) {
                result = Status::NotFound;
                return std::nullopt;
            }
            break;
        case ServiceResult::Unavailable:
            break;
        }
    }
    return fileGet(service, account, result);
}

Keychain::Status Keychain::deletePassword(const std::string& service, const std::string& account) {
    Status fromService = Status::NotFound;
    if (secretServiceWanted()) {
        // The keyring reports success for deleting an item it never held: look first.
        ServiceResult result = runOnKeyringThread<QKeychain::ReadPasswordJob>(service, account);
        if (result == ServiceResult::Ok)
            result = runOnKeyringThread<QKeychain::DeletePasswordJob>(service, account);
        switch (result) {
        case ServiceResult::Ok:
            fromService = Status::Ok;
            break;
        case ServiceResult::Failed:
            return Status::Failed;
        case ServiceResult::NotFound:
        case ServiceResult::Unavailable:
            break;
        }
        if (!fileExists())
            return fromService;
    }
    const Status fromFile = fileDelete(service, account);
    if (fromFile == Status::Failed)
        return Status::Failed;
    return fromService == Status::Ok ? Status::Ok : fromFile;
}

}  // namespace platform
