/*
 * Drives the Keychain interface from outside, through set, read, delete and start-up calls, and
 * checks both the returned status and what is left on disk. One fixture works on the encrypted
 * file and its key in a temporary home. The others reach a real keyring daemon on a private bus,
 * and the environment variable ORVISTO_KEYCHAIN switches them to the file and back within a test.
 * The closing tests follow items out of the file into the keyring, including the cases where the
 * file has to stay. The keyring is shared by the whole process, so items left by one test are
 * still there for the next.
 */
#include "platform/Keychain.h"

#include "platform/Paths.h"
#include "Files.h"
#include "LogCapture.h"
#include "TempHome.h"
#include "testpeers/PeerProcess.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::Keychain;
using platformtest::TempHome;
using Status = Keychain::Status;

using testsupport::readText;
using testsupport::writeText;

// Masking with 07777 drops the file type and keeps the permission bits with setuid, setgid and
// sticky: 0100600 for a regular file becomes 0600. When stat fails the zeroed struct gives 0, so a
// comparison with a real mode fails as well.
unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Finds the copies set aside under names of the form prefix, ".damaged-", suffix. The order is
// whatever the directory yields, so callers must not rely on it.
std::vector<fs::path> damagedCopies(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> found;
    // rfind with start position 0 can match only at the beginning of the name, which makes it a
    // prefix test.
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(prefix + ".damaged-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// The paths are worked out on each call rather than stored, so they follow whichever TempHome is
// in force. The table test below needs this, because it puts a second home over the fixture's own.
class KeychainFile : public ::testing::Test {
protected:
    TempHome home;
    const std::string service = platform::Paths::bundleIdentifier();
    fs::path dir() const { return platform::Paths::configDirectory(); }
    fs::path dataFile() const { return dir() / "keychain.dat"; }
    fs::path keyFile() const { return dir() / "keychain.key"; }

    std::optional<std::string> get(const std::string& account, Status* status = nullptr) {
        return Keychain::password(service, account, status);
    }
};

TEST_F(KeychainFile, SetReadReplaceAndDelete) {
    // Status variables start with a value other than the expected one, here and in later tests, so
    // a call that never writes its status is noticed.
    Status status = Status::Ok;
    EXPECT_EQ(get("alice@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);
    EXPECT_EQ(Keychain::deletePassword(service, "alice@example.com"), Status::NotFound);

    ASSERT_EQ(Keychain::setPassword(service, "alice@example.com", "first"), Status::Ok);
    ASSERT_EQ(Keychain::setPassword(service, "bob@example.com", "bob's"), Status::Ok);
    // The same account name under another service is a separate item. The later replace and delete
    // of alice under the first service must leave this one alone.
    ASSERT_EQ(Keychain::setPassword("other.service", "alice@example.com", "elsewhere"), Status::Ok);
    EXPECT_EQ(get("alice@example.com", &status), "first");
    EXPECT_EQ(status, Status::Ok);

    ASSERT_EQ(Keychain::setPassword(service, "alice@example.com", "second"), Status::Ok);
    EXPECT_EQ(get("alice@example.com"), "second");
    EXPECT_EQ(get("bob@example.com"), "bob's");
    EXPECT_EQ(Keychain::password("other.service", "alice@example.com"), "elsewhere");

    EXPECT_EQ(Keychain::deletePassword(service, "alice@example.com"), Status::Ok);
    EXPECT_EQ(get("alice@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);
    EXPECT_EQ(get("bob@example.com"), "bob's");
    EXPECT_EQ(Keychain::password("other.service", "alice@example.com"), "elsewhere");
}

TEST_F(KeychainFile, SecretsOfAnyBytesAndEmptyOnesRoundTrip) {
    // The explicit length takes the seven written bytes and the literal's closing NUL, so the
    // secret has a zero byte in the middle and one at the end. Without the length the string would
    // stop after "a".
    const std::string binary("a\0b\xff\n=;", 8);
    ASSERT_EQ(Keychain::setPassword(service, "bin", binary), Status::Ok);
    ASSERT_EQ(Keychain::setPassword(service, "empty", ""), Status::Ok);
    ASSERT_EQ(Keychain::setPassword(service, "", "no account"), Status::Ok);
    EXPECT_EQ(get("bin"), binary);
    Status status = Status::Failed;
    // An empty secret is a value, not an absence: the optional holds "" and the status is Ok,
    // whereas a missing item gives nullopt with NotFound.
    EXPECT_EQ(get("empty", &status), "");
    EXPECT_EQ(status, Status::Ok);
    EXPECT_EQ(get(""), "no account");
}

TEST_F(KeychainFile, FilesAreOwnerOnlyAndHoldNoSecretInTheClear) {
    const std::string secret = "Correct-Horse-Battery-Staple-4711";
    const std::string account = "carol.distinct@example.com";
    ASSERT_EQ(Keychain::setPassword(service, account, secret), Status::Ok);
    EXPECT_EQ(mode(dir()), 0700u);
    EXPECT_EQ(mode(dataFile()), 0600u);
    EXPECT_EQ(mode(keyFile()), 0600u);
    const std::string bytes = readText(dataFile());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(secret), std::string::npos);
    // Searching for a fragment as well catches a file that holds the secret in pieces, which the
    // search for the whole string would miss.
    EXPECT_EQ(bytes.find("Correct"), std::string::npos);
    EXPECT_EQ(bytes.find(account), std::string::npos);
    EXPECT_EQ(bytes.find(service), std::string::npos);
    // The key is random per installation, never derived from what it protects.
    const std::string key = readText(keyFile());
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find(secret.substr(0, 8)), std::string::npos);
    // A rewrite leaves no temporary file behind.
    ASSERT_EQ(Keychain::setPassword(service, account, secret + "!"), Status::Ok);
    // The lock file may stay between calls, so it is on the list of permitted names. Any other
    // name in the folder fails the test.
    for (const auto& entry : fs::directory_iterator(dir()))
        EXPECT_TRUE(entry.path().filename() == "keychain.dat" || entry.path().filename() == "keychain.key" ||
                    entry.path().filename() == "keychain.lock")
            << entry.path();
}

TEST_F(KeychainFile, DamagedFileReadsAsFailedAndIsKeptAsideByTheNextSet) {
    ASSERT_EQ(Keychain::setPassword(service, "dave", "old secret"), Status::Ok);
    std::string bytes = readText(dataFile());
    // Flipping one bit always changes the byte and keeps the file's length, so the damage can be
    // noticed only from the content, not from the size.
    bytes[bytes.size() / 2] ^= 0x01;
    writeText(dataFile(), bytes);

    Status status = Status::Ok;
    EXPECT_EQ(get("dave", &status), std::nullopt);
    EXPECT_EQ(status, Status::Failed);
    get("nobody", &status);
    EXPECT_EQ(status, Status::Failed) << "a damaged file must not read as 'no such item'";
    // Deleting means rewriting the file without the item, which cannot be done when the other
    // items cannot be read. It therefore fails and leaves the bytes as they were.
    EXPECT_EQ(Keychain::deletePassword(service, "dave"), Status::Failed);
    EXPECT_EQ(readText(dataFile()), bytes) << "a failed delete changed the damaged file";

    // Read before the set, so that the comparison below can show that replacing the damaged data
    // did not replace the key.
    const std::string key = readText(keyFile());
    ASSERT_EQ(Keychain::setPassword(service, "erin", "new secret"), Status::Ok);
    EXPECT_EQ(get("erin"), "new secret");
    // The set began a new file holding only erin. Dave's item now exists just in the copy set
    // aside, so the answer changes from Failed to NotFound.
    EXPECT_EQ(get("dave", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);

    const auto aside = damagedCopies(dir(), "keychain.dat");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), bytes) << "the damaged copy must be kept byte for byte";
    EXPECT_EQ(readText(keyFile()), key) << "the key that opens the kept copy stays";
    EXPECT_TRUE(damagedCopies(dir(), "keychain.key").empty());

    // Damaged again at once: the second copy goes beside the first, never over it.
    std::string second = readText(dataFile());
    // This time the last byte is hit, in a file with other content, so the two kept copies can be
    // told apart.
    second[second.size() - 1] ^= 0x80;
    writeText(dataFile(), second);
    ASSERT_EQ(Keychain::setPassword(service, "erin", "newer"), Status::Ok);
    const auto both = damagedCopies(dir(), "keychain.dat");
    ASSERT_EQ(both.size(), 2u);
    // Both lists are sorted because the directory order does not tell which copy came first. Equal
    // sorted lists mean that each damaged version was kept exactly once.
    std::vector<std::string> kept{readText(both[0]), readText(both[1])};
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected{bytes, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// Each row writes a valid keychain, then spoils the data, the key or both. All rows expect the
// same course: reads and deletes fail, the next set works, and the data file as it stood is kept
// aside.
TEST_F(KeychainFile, UnreadableContentTable) {
    struct Case {
        const char* name;
        std::string data;                // what the data file holds; "@VALID@" keeps the valid file
        std::optional<std::string> key;  // nothing: key file removed; "@VALID@": kept
        // Whether the key file counts as unusable. A copy of it is expected only if there was also
        // a key file to keep.
        bool keyAside;
    };
    // The last two rows differ in length only: 31 bytes cannot be a key and are set aside, while
    // 32 bytes have the right size and fail only when used on the data, so no copy of the key is
    // made.
    const Case cases[] = {
        {"empty data file", "", "@VALID@", false},
        {"magic only", "OKC1", "@VALID@", false},
        {"truncated", "@TRUNCATED@", "@VALID@", false},
        {"garbage", std::string(200, '\x5a'), "@VALID@", false},
        {"key lost", "@VALID@", std::nullopt, true},
        {"key too short", "@VALID@", std::string(31, 'k'), true},
        {"another key", "@VALID@", std::string(32, 'k'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row gives it an empty folder. In a shared one the copies of earlier
        // rows would add up, and the count of one below would fail from the second row on.
        TempHome caseHome;
        ASSERT_EQ(Keychain::setPassword(service, "frank", "secret"), Status::Ok);
        // Taken from a real save, so the rows that keep, cut or pair this data with another key
        // start from content that was readable a moment ago.
        const std::string valid = readText(dataFile());
        std::string data = c.data;
        if (data == "@VALID@")
            data = valid;
        else if (data == "@TRUNCATED@")
            data = valid.substr(0, valid.size() - 1);
        writeText(dataFile(), data);
        if (!c.key)
            fs::remove(keyFile());
        else if (*c.key != "@VALID@")
            writeText(keyFile(), *c.key);

        Status status = Status::Ok;
        EXPECT_EQ(get("frank", &status), std::nullopt);
        EXPECT_EQ(status, Status::Failed);
        EXPECT_EQ(Keychain::deletePassword(service, "frank"), Status::Failed);

        ASSERT_EQ(Keychain::setPassword(service, "grace", "fresh"), Status::Ok);
        EXPECT_EQ(get("grace"), "fresh");
        const auto aside = damagedCopies(dir(), "keychain.dat");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readText(aside[0]), data);
        // The condition groups as (keyAside and key present). "key lost" gives true and false, so
        // 0 copies; "key too short" gives true and true, so 1; "another key" gives false, so 0.
        EXPECT_EQ(damagedCopies(dir(), "keychain.key").size(), c.keyAside && c.key ? 1u : 0u);
    }
}

TEST_F(KeychainFile, AnUnwritableFolderGivesFailed) {
    ASSERT_EQ(Keychain::setPassword(service, "heidi", "one"), Status::Ok);
    if (::geteuid() != 0) {
        // Read and search permission without write lets existing files be opened but no new one be
        // created or renamed in the folder, which is what the save has to fail on. Full access is
        // given back before the final read.
        fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(Keychain::setPassword(service, "heidi", "two"), Status::Failed);
        fs::permissions(dir(), fs::perms::owner_all);
    } else {
        // Root writes through folder permissions, so the change is made by a child under another
        // user id: everything of the home is handed to that user but the folder, which root keeps
        // with mode 0755. The child can read the keychain there but not write it.
        constexpr uid_t kNobody = 65534;
        // lchown changes a symbolic link itself and not its target. The assertions inside return
        // from the lambda only, which is why it has no return value. The folder is skipped so that
        // its owner stays root.
        const auto handTo = [&](uid_t user) {
            ASSERT_EQ(::lchown(home.root().c_str(), user, user), 0);
            for (const auto& entry : fs::recursive_directory_iterator(home.root()))
                if (entry.path() != dir())
                    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
        };
        handTo(kNobody);
        fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        // Writes out pending stdio output before the fork, so the child does not start with its
        // own copy of it.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit code, since assertion results recorded in its memory
        // never reach the parent. _exit also skips destructors and exit handlers, so the child
        // does not tear down the home the parent still uses.
        if (child == 0) {
            // The group has to change first: once the user id is no longer root, the process may
            // not change its group.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(10);
            // Reading first shows that the child can open the keychain at all, so the failure of
            // the save that follows comes from writing.
            if (Keychain::password(service, "heidi") != "one")
                ::_exit(11);
            ::_exit(Keychain::setPassword(service, "heidi", "two") == Status::Failed ? 0 : 12);
        }
        int wstatus = 0;
        ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
        // Done only after the child has ended, and before the checks on its exit code, so that
        // ownership is restored even when those checks fail.
        fs::permissions(dir(), fs::perms::owner_all);
        handTo(0);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 0)
            << "10: the child could not change its user, 11: it could not read, 12: its save did not fail";
    }
    EXPECT_EQ(get("heidi"), "one");
}

// With a plain file at the folder's path nothing can be created beneath it. The read must say
// Failed as well, because NotFound would claim that the store was looked through.
TEST_F(KeychainFile, AFileInPlaceOfTheFolderGivesFailed) {
    fs::create_directories(home.root() / "config");
    writeText(home.root() / "config" / "Orvisto", "not a folder");
    EXPECT_EQ(Keychain::setPassword(service, "ivan", "x"), Status::Failed);
    Status status = Status::Ok;
    EXPECT_EQ(get("ivan", &status), std::nullopt);
    EXPECT_EQ(status, Status::Failed);
}

// Two processes adding items at once: the lock beside the file keeps every one of them.
TEST_F(KeychainFile, ConcurrentWritersFromTwoProcessesLoseNothing) {
    constexpr int kEach = 40;
    // Creates the data file and key before the fork, so both processes start from the same key and
    // compete only over adding items.
    ASSERT_EQ(Keychain::setPassword(service, "seed", "s"), Status::Ok);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The call stands to the left of the &&, so every item is still attempted after an earlier
        // failure, and one failure keeps the result false.
        bool ok = true;
        for (int i = 0; i < kEach; ++i)
            ok = Keychain::setPassword(service, "child" + std::to_string(i), "c" + std::to_string(i)) == Status::Ok &&
                 ok;
        ::_exit(ok ? 0 : 1);
    }
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(Keychain::setPassword(service, "parent" + std::to_string(i), "p" + std::to_string(i)), Status::Ok);
    int wstatus = 0;
    // Waiting comes before the read-back, so the child's last saves are finished. By then the file
    // should hold 81 items: the seed and 40 from each process.
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(get("child" + std::to_string(i)), "c" + std::to_string(i));
        EXPECT_EQ(get("parent" + std::to_string(i)), "p" + std::to_string(i));
    }
}

// ---------------------------------------------------------------------------------------------
// With a desktop keyring: a private session bus and keyring daemon started for the test.

class KeychainSecretService : public ::testing::Test {
protected:
    // One keyring for the whole process, never stopped by it: the keyring library's shared bus
    // connection ends the process (SIGTERM) when its bus goes away while the keychain's thread
    // runs, so the bus must outlive the process. The peer stops when the process has ended
    // (it asks for a signal at its parent's death).
    static void SetUpTestSuite() {
        // Runs once for each test suite that uses this fixture, derived ones included. The check
        // lets later suites share the running keyring instead of starting another.
        if (peer_)
            return;
        peer_ = new testpeers::PeerProcess(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("secret_service.py"), "--lifetime",
                                     "600"},
            testpeers::PeerOptions{.name = "secret service"});
        const std::string out = peer_->stdoutText();
        // Takes the text between "BUS " and the line end. For "BUS unix:x" and a line feed, the
        // feed is at 10, so 10 - 0 - 4 = 6 characters from position 4 give "unix:x". Without the
        // marker the address stays empty and SetUp stops the test.
        const auto at = out.find("BUS ");
        if (at != std::string::npos)
            address_ = out.substr(at + 4, out.find('\n', at) - at - 4);
    }

    void SetUp() override {
        ASSERT_FALSE(address_.empty()) << peer_->stdoutText();
        home.set("DBUS_SESSION_BUS_ADDRESS", address_);
        home.set("ORVISTO_KEYCHAIN", std::nullopt);
        // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
        // static and not locals of this function.
        static int argc = 1;
        static char name[] = "platform_runtime_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Only one application object may exist at a time, so it has to go before the next test's
    // SetUp creates another.
    void TearDown() override { app_.reset(); }

    static testpeers::PeerProcess* peer_;
    static std::string address_;
    TempHome home;
    const std::string service = platform::Paths::bundleIdentifier();
    std::unique_ptr<QCoreApplication> app_;
    fs::path dataFile() const { return platform::Paths::configDirectory() / "keychain.dat"; }
};

testpeers::PeerProcess* KeychainSecretService::peer_ = nullptr;
std::string KeychainSecretService::address_;

TEST_F(KeychainSecretService, ItemsLiveInTheKeyringNotInTheFile) {
    Status status = Status::Ok;
    EXPECT_EQ(Keychain::password(service, "alice@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);
    ASSERT_EQ(Keychain::setPassword(service, "alice@example.com", "in the keyring"), Status::Ok);
    ASSERT_EQ(Keychain::setPassword(service, "bob@example.com", "bob's"), Status::Ok);
    EXPECT_EQ(Keychain::password(service, "alice@example.com", &status), "in the keyring");
    EXPECT_EQ(status, Status::Ok);
    ASSERT_EQ(Keychain::setPassword(service, "alice@example.com", "replaced"), Status::Ok);
    EXPECT_EQ(Keychain::password(service, "alice@example.com"), "replaced");
    // Checked after several sets and reads, so neither kind of call may create the file while the
    // keyring is in use.
    EXPECT_FALSE(fs::exists(dataFile())) << "the keyring answered, the file must stay unused";

    EXPECT_EQ(Keychain::deletePassword(service, "alice@example.com"), Status::Ok);
    EXPECT_EQ(Keychain::password(service, "alice@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);
    EXPECT_EQ(Keychain::deletePassword(service, "alice@example.com"), Status::NotFound);
    EXPECT_EQ(Keychain::password(service, "bob@example.com"), "bob's");
}

// Sign-in code runs on worker threads too: each call waits for its job in a loop of its own.
TEST_F(KeychainSecretService, CallsFromAWorkerThreadReachTheKeyring) {
    // The worker only stores its results. They are read after the join, which makes its writes
    // visible here. The main thread is blocked meanwhile and runs no event loop, so the calls must
    // finish without its help.
    std::optional<std::string> read;
    Status set = Status::Failed, removed = Status::Failed;
    std::thread worker([&] {
        set = Keychain::setPassword(service, "dave@example.com", "from a worker");
        read = Keychain::password(service, "dave@example.com");
        removed = Keychain::deletePassword(service, "dave@example.com");
    });
    worker.join();
    EXPECT_EQ(set, Status::Ok);
    EXPECT_EQ(read, "from a worker");
    EXPECT_EQ(removed, Status::Ok);
    EXPECT_FALSE(fs::exists(dataFile()));
}

// A main-queue task that reads the keychain waits for it without turning the main event loop:
// the task queued behind it runs after it, not inside it.
TEST_F(KeychainSecretService, AMainQueueTaskWaitingForTheKeyringIsNotInterrupted) {
    platform::MainQueue& queue = platform::MainQueue::main();
    queue.useEventLoop();
    QEventLoop loop;
    bool inFirst = false;
    // Starts as true, so the test also fails if the second task never runs and the loop ends by
    // the timer.
    bool secondRanInsideFirst = true;
    std::optional<std::string> read;
    queue.post([&] {
        inFirst = true;
        Keychain::setPassword(service, "erin@example.com", "main thread");
        read = Keychain::password(service, "erin@example.com");
        inFirst = false;
    });
    queue.post([&] {
        secondRanInsideFirst = inFirst;
        loop.quit();
    });
    // Ends the loop after 60 seconds if the tasks never finish, so that a hang becomes a failed
    // check.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(read, "main thread");
    EXPECT_FALSE(secondRanInsideFirst);
    queue.useEventLoop();
}

// The variable is switched in the middle of the test, so the keychain has to heed it on later
// calls too. With the keyring back, an item it lacks is still read from the file, and deleting it
// removes the file's copy.
TEST_F(KeychainSecretService, AnItemKeptInTheFileStaysReachableOnceTheKeyringAnswers) {
    home.set("ORVISTO_KEYCHAIN", "file");
    ASSERT_EQ(Keychain::setPassword(service, "carol@example.com", "from the file"), Status::Ok);
    EXPECT_TRUE(fs::exists(dataFile()));
    home.set("ORVISTO_KEYCHAIN", std::nullopt);
    EXPECT_EQ(Keychain::password(service, "carol@example.com"), "from the file");
    EXPECT_EQ(Keychain::deletePassword(service, "carol@example.com"), Status::Ok);
    Status status = Status::Ok;
    EXPECT_EQ(Keychain::password(service, "carol@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::NotFound);
}

// ---------------------------------------------------------------------------------------------
// Start-up: where the secrets live, said once, and moved into a Secret Service that appeared.

// The log of one startUp() call (each line ended by a line feed) and what it found; `failures`
// gets the lines logged as failures.
std::pair<Keychain::Backing, std::string> startUpLogged(std::vector<std::string>* failures = nullptr) {
    // The capture has to exist before startUp runs, because it collects only what is logged during
    // its lifetime.
    testsupport::LogCapture capture;
    const Keychain::Backing backing = Keychain::startUp();
    std::string log;
    for (const std::string& line : capture.lines("keychain"))
        log += line + '\n';
    if (failures != nullptr)
        *failures = capture.linesUpTo(QNTR::Log::kError);
    return {backing, log};
}

TEST_F(KeychainFile, StartUpWithoutASecretServiceSaysTheFileAndItsKeyAreInUse) {
    const std::string secret = "Startup-Secret-8812";
    ASSERT_EQ(Keychain::setPassword(service, "judy@example.com", secret), Status::Ok);
    const std::string data = readText(dataFile());
    const std::string key = readText(keyFile());

    std::vector<std::string> failures;
    const auto [backing, log] = startUpLogged(&failures);
    EXPECT_EQ(backing, Keychain::Backing::File);
    EXPECT_TRUE(failures.empty()) << "the file in use is no failure: " << log;
    EXPECT_NE(log.find(dataFile().string()), std::string::npos) << log;
    EXPECT_NE(log.find(keyFile().string()), std::string::npos) << log;
    // startUpLogged ends each line with a line feed, so one feed means exactly one message. It has
    // to name both files while holding neither the secret nor any part of the account name.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(log.find("judy"), std::string::npos) << log;
    // Start-up only reports here: neither file may be rewritten, even with equivalent content.
    EXPECT_EQ(readText(dataFile()), data);
    EXPECT_EQ(readText(keyFile()), key);
    EXPECT_EQ(get("judy@example.com"), secret);
}

// Inherits the shared keyring, so items outlive each test. The tests use account names of their
// own starting with "move-" and remove what they put into the keyring.
class KeychainMove : public KeychainSecretService {
protected:
    fs::path keyFile() const { return platform::Paths::configDirectory() / "keychain.key"; }
    // Items written while no Secret Service answered.
    void setInFile(const std::string& account, const std::string& secret) {
        home.set("ORVISTO_KEYCHAIN", "file");
        ASSERT_EQ(Keychain::setPassword(service, account, secret), Status::Ok);
        home.set("ORVISTO_KEYCHAIN", std::nullopt);
    }
    // The keyring's own answer, with no file left to fall back on.
    std::optional<std::string> inKeyring(const std::string& account) {
        // Reads fall back to the file, so an answer proves something about the keyring only once
        // the file is gone.
        EXPECT_FALSE(fs::exists(dataFile()));
        return Keychain::password(service, account);
    }
};

TEST_F(KeychainMove, TheFilesItemsMoveIntoTheKeyringAndTheFileAndKeyGo) {
    // Five bytes with a zero and a non-text byte, to show that the move carries secrets by length
    // and not as C strings or text.
    const std::string binary("k\0e\xffy", 5);
    setInFile("move-kim@example.com", "kim's secret");
    setInFile("move-binary", binary);
    ASSERT_TRUE(fs::exists(keyFile()));

    const auto [backing, log] = startUpLogged();
    EXPECT_EQ(backing, Keychain::Backing::Moved) << log;
    EXPECT_FALSE(fs::exists(dataFile()));
    EXPECT_FALSE(fs::exists(keyFile()));
    EXPECT_EQ(inKeyring("move-kim@example.com"), "kim's secret");
    EXPECT_EQ(inKeyring("move-binary"), binary);
    EXPECT_NE(log.find(dataFile().string()), std::string::npos) << log;
    EXPECT_EQ(log.find("kim's secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("move-kim"), std::string::npos) << log;

    // The next start has nothing to move and says nothing.
    const auto [again, quiet] = startUpLogged();
    // With the file gone, start-up reports the keyring as the plain backing rather than a second
    // move, and logs nothing.
    EXPECT_EQ(again, Keychain::Backing::SecretService);
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(Keychain::deletePassword(service, "move-kim@example.com"), Status::Ok);
    EXPECT_EQ(Keychain::deletePassword(service, "move-binary"), Status::Ok);
}

// Max has one secret in the keyring and another in the file, while nia is in the file only.
// Start-up may not choose between max's two values, so the whole file stays byte for byte, nia's
// item included.
TEST_F(KeychainMove, AnItemTheKeyringHoldsDifferentlyKeepsTheFile) {
    ASSERT_EQ(Keychain::setPassword(service, "move-max@example.com", "the keyring's"), Status::Ok);
    setInFile("move-max@example.com", "the file's");
    setInFile("move-nia@example.com", "nia's");
    const std::string data = readText(dataFile());

    const auto [backing, log] = startUpLogged();
    EXPECT_EQ(backing, Keychain::Backing::FileKept);
    EXPECT_EQ(readText(dataFile()), data);
    EXPECT_TRUE(fs::exists(keyFile()));
    EXPECT_EQ(log.find("the file's"), std::string::npos) << log;
    EXPECT_EQ(log.find("the keyring's"), std::string::npos) << log;
    // Reads answer as before the start: the keyring first, then the file.
    EXPECT_EQ(Keychain::password(service, "move-max@example.com"), "the keyring's");
    EXPECT_EQ(Keychain::password(service, "move-nia@example.com"), "nia's");

    // Once the two agree the move completes.
    ASSERT_EQ(Keychain::setPassword(service, "move-max@example.com", "the file's"), Status::Ok);
    // The keyring now holds the same value for max as the file, so nothing is lost by dropping the
    // file, and a repeated start-up finishes what the first one left.
    EXPECT_EQ(Keychain::startUp(), Keychain::Backing::Moved);
    EXPECT_EQ(inKeyring("move-max@example.com"), "the file's");
    EXPECT_EQ(inKeyring("move-nia@example.com"), "nia's");
    Keychain::deletePassword(service, "move-max@example.com");
    Keychain::deletePassword(service, "move-nia@example.com");
}

// Start-up cannot tell which items a damaged file holds, so it moves none, keeps both data and
// key, and names the file in the log.
TEST_F(KeychainMove, ADamagedFileIsNotMovedAndStays) {
    setInFile("move-olga@example.com", "olga's");
    std::string bytes = readText(dataFile());
    bytes[bytes.size() / 2] ^= 0x01;
    writeText(dataFile(), bytes);

    const auto [backing, log] = startUpLogged();
    EXPECT_EQ(backing, Keychain::Backing::FileKept);
    EXPECT_NE(log.find(dataFile().string()), std::string::npos) << log;
    EXPECT_EQ(readText(dataFile()), bytes);
    EXPECT_TRUE(fs::exists(keyFile()));
    Status status = Status::Ok;
    // The keyring has no such item and the file cannot be read. The file's failure decides the
    // status, since the item may well be in there.
    EXPECT_EQ(Keychain::password(service, "move-olga@example.com", &status), std::nullopt);
    EXPECT_EQ(status, Status::Failed) << "a damaged file must not read as 'no such item'";
}

// Leaves the state in which the data file is gone but its key is not. There are no items to move,
// so the result is SecretService and not Moved, yet the leftover key still goes.
TEST_F(KeychainMove, AKeyLeftWithoutDataIsRemoved) {
    setInFile("move-pia@example.com", "pia's");
    fs::remove(dataFile());
    ASSERT_TRUE(fs::exists(keyFile()));
    EXPECT_EQ(Keychain::startUp(), Keychain::Backing::SecretService);
    EXPECT_FALSE(fs::exists(keyFile()));
}

}  // namespace
