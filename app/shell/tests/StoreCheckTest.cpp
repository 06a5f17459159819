// Launch, and a switch to another user, with store files that cannot be read: each is set aside,
// logged, and the user is told once, in one alert from the string table, which stores the program
// goes on without; temporaries of interrupted saves are gone at launch.
#include "StoreCheck.h"

#include "AppTestSupport.h"
#include "ConnectionInfo.h"
#include "TLSPinStore.h"
#include "LogCapture.h"
#include "QNTRAlertView.h"
#include "SaveLoadManager.h"
#include "platform/Paths.h"

#include <QFontMetrics>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using apptest::AppTest;
using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

Bytes readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Flips bits of a file where they lie, as a disk that rots does: the same file, its modification
// time untouched.
void rotInPlace(const fs::path& path, std::size_t at, std::uint8_t bits) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Bytes bytes = readBytes(path);
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= bits;
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class StoreCheckTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The pass phrase a launch will read back from the keychain.
        ASSERT_NE(appcore::AppState::shared().loadEncryptKey(), appcore::AppState::EncryptKeyStatus::Failed);
    }

    static fs::path fileOf(const std::string& name) { return *SaveLoadManager::pathForFileName(name); }

    // A store written by the store itself, then damaged in the middle; its damaged bytes.
    static Bytes damagedStore(const std::string& name, bool encrypted) {
        EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::string(200, 'p'))}}, name, encrypted),
                  StoreStatus::Ok);
        Bytes bytes = readBytes(fileOf(name));
        bytes[bytes.size() / 2] ^= 0x01;
        if (!encrypted)
            bytes.resize(bytes.size() / 2);  // a plain archive shows damage only where it breaks
        writeBytes(fileOf(name), bytes);
        return bytes;
    }

    // The application's own alerts on display in the window.
    std::vector<appwidgets::QNTRAlertView*> alertsShown() {
        std::vector<appwidgets::QNTRAlertView*> alerts;
        for (auto* widget : app_->window()->findChildren<QWidget*>())
            if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(widget); alert && alert->isVisible())
                alerts.push_back(alert);
        return alerts;
    }

    // The alert's text as read: the file names' break opportunities are not seen.
    static QString shownText(const appwidgets::QNTRAlertView& alert) {
        return alert.descriptionLabel->text().remove(QChar(0x200B));
    }

    // Every line of the alert's message fits the alert: none is wider than the label.
    static void expectNothingCut(const appwidgets::QNTRAlertView& alert) {
        const QLabel& label = *alert.descriptionLabel;
        EXPECT_TRUE(label.wordWrap());
        EXPECT_GE(label.height(), label.heightForWidth(label.width()));
        const QFontMetrics metrics(label.font());
        for (const QString& line : label.text().split(u'\n'))
            for (const QString& word : line.split(u' '))
                for (const QString& piece : word.split(QChar(0x200B)))
                    EXPECT_LE(metrics.horizontalAdvance(piece), label.width()) << piece.toStdString();
    }

    // The store lines the launch logged, each ended by a line feed; failures_ keeps those logged
    // as failures.
    appshell::AppDelegate& launchLogged(std::string& log) {
        testsupport::LogCapture capture;
        auto& app = launch();
        log = storeLines(capture);
        return app;
    }

    std::string storeLines(const testsupport::LogCapture& capture) {
        std::string text;
        for (const std::string& line : capture.lines("store"))
            text += line + '\n';
        failures_ = capture.linesUpTo(QNTR::Log::kError);
        return text;
    }

    std::vector<std::string> failures_;
};

TEST_F(StoreCheckTest, ADamagedCameraListIsKeptAsideAndToldOnceWithItsName) {
    const std::string connections = "orvisto+ConnectionInfoCollection";
    const Bytes damaged = damagedStore(connections, true);
    ASSERT_EQ(
        SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("Yard")}}, "orvisto+ServerNameCollection", false),
        StoreStatus::Ok);
    const Bytes good = readBytes(fileOf("orvisto+ServerNameCollection"));

    std::string log;
    launchLogged(log);
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(), app_->damagedStoresAlert());
    EXPECT_EQ(shownText(*alerts.front()),
              QStringLiteral("The saved camera list could not be read. It was kept as "
                             "orvisto+ConnectionInfoCollection.plist.damaged and the program goes on without it."));
    expectNothingCut(*alerts.front());
    const fs::path kept = fileOf(connections).string() + ".damaged";
    EXPECT_NE(log.find("store: \"" + connections + "\" could not be read; kept as " + kept.string()), std::string::npos)
        << log;
    EXPECT_EQ(failures_.size(), 1u) << "a damaged store is a failure: " << log;
    EXPECT_EQ(readBytes(kept), damaged);
    Dictionary inPlace;
    EXPECT_EQ(SaveLoadManager::loadPlistTo(inPlace, connections, true), StoreStatus::Ok)
        << "an empty list stands in its place, so that its loss is told only once";
    EXPECT_TRUE(inPlace.empty());
    EXPECT_EQ(readBytes(fileOf("orvisto+ServerNameCollection")), good);

    // OK closes it.
    alerts.front()->firstButtonDidTouch();
    advance(appwidgets::QNTRAlertView::kFadeSeconds + 0.1);
    EXPECT_TRUE(alertsShown().empty());

    // The program works without it: a save writes a new file.
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV2", Value("pw")}}, connections, true), StoreStatus::Ok);

    // The next launch has nothing to tell.
    launchLogged(log);
    EXPECT_TRUE(alertsShown().empty());
    EXPECT_TRUE(app_->damagedStores().empty());
    EXPECT_EQ(log.find("store: "), std::string::npos) << log;
    EXPECT_EQ(readBytes(kept), damaged);
}

TEST_F(StoreCheckTest, SeveralDamagedStoresMakeOneAlertNamingEach) {
    damagedStore("orvisto+SingleCameraGroup", false);
    damagedStore("bob+x@example.com+CameraDataCollection", false);
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, "orvisto+FavoriteGroup", false),
              StoreStatus::Ok);

    std::string log;
    launchLogged(log);
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        shownText(*alerts.front()),
        QStringLiteral("Some saved data could not be read, and the program goes on without it:\n"
                       "• the camera details of bob+x@example.com, kept as "
                       "bob+x@example.com+CameraDataCollection.plist.damaged\n"
                       "• the layout group “SingleCameraGroup”, kept as orvisto+SingleCameraGroup.plist.damaged"));
    expectNothingCut(*alerts.front());
    ASSERT_EQ(app_->damagedStores().size(), 2u);
    EXPECT_TRUE(fs::exists(fileOf("orvisto+FavoriteGroup")));
}

// Damage that used to load as good: the camera list with its check cut off (once written with
// one, it no longer passes for a file from before the check), and a tile whose camera changed by
// one bit in an archive that still decodes.
TEST_F(StoreCheckTest, ACutCheckAndARottedTileAreKeptAsideAndTold) {
    const std::string connections = "orvisto+ConnectionInfoCollection";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::string(200, 'p'))}}, connections, true),
              StoreStatus::Ok);
    Bytes cut = readBytes(fileOf(connections));
    cut.resize(cut.size() - 48);
    writeBytes(fileOf(connections), cut);

    const std::string group = "orvisto+SingleCameraGroup";
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"SingleCameraGroup", Value("CAM1")}}, group, false),
              StoreStatus::Ok);
    const Bytes tiles = readBytes(fileOf(group));
    const std::string_view camera = "CAM1";
    const auto at = std::search(tiles.begin(), tiles.end(), camera.begin(), camera.end());
    ASSERT_NE(at, tiles.end());
    rotInPlace(fileOf(group), static_cast<std::size_t>(at - tiles.begin()) + 3, 0x02);  // "CAM3"
    const Bytes rotted = readBytes(fileOf(group));

    std::string log;
    launchLogged(log);
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        shownText(*alerts.front()),
        QStringLiteral("Some saved data could not be read, and the program goes on without it:\n"
                       "• the camera list, kept as orvisto+ConnectionInfoCollection.plist.damaged\n"
                       "• the layout group “SingleCameraGroup”, kept as orvisto+SingleCameraGroup.plist.damaged"));
    EXPECT_NE(log.find("store: \"" + group + "\" could not be read; kept as"), std::string::npos) << log;
    EXPECT_EQ(readBytes(fileOf(connections).string() + ".damaged"), cut);
    EXPECT_EQ(readBytes(fileOf(group).string() + ".damaged"), rotted);
    EXPECT_TRUE(fs::exists(fileOf(connections))) << "written again, empty";
    EXPECT_FALSE(fs::exists(fileOf(group))) << "a layout group's next save writes it";
}

// A store file deleted by hand is told as missing, once, whether its note beside the Documents
// folder went with it or not: a camera list that vanished is not taken for one never filled.
TEST_F(StoreCheckTest, ADeletedStoreIsToldAsMissingOnceWithOrWithoutItsNote) {
    const auto noteOf = [](const std::string& name) {
        return fileOf(name).parent_path().parent_path() / "StoreChecks" /
               (SaveLoadManager::escapedFileName(name) + ".check");
    };
    struct Case {
        const char* title;
        std::string name;
        bool encrypted;
        bool withNote;      // the note deleted too
        bool writtenInRun;  // first written after the start, witnessed when the program quit
        const char* told;
    } cases[] = {
        {"the camera list, its note kept", "orvisto+ConnectionInfoCollection", true, false, false,
         "The file of the saved camera list, orvisto+ConnectionInfoCollection.plist, is gone, and the program goes "
         "on without it."},
        {"the camera list with its note", "orvisto+ConnectionInfoCollection", true, true, false,
         "The file of the saved camera list, orvisto+ConnectionInfoCollection.plist, is gone, and the program goes "
         "on without it."},
        {"the favourites with their note", "orvisto+ConnectionInfoCollection+favorite", true, true, false,
         "The file of the saved list of favourite cameras, orvisto+ConnectionInfoCollection+favorite.plist, is gone, "
         "and the program goes on without it."},
        {"plain camera details, the note kept", "orvisto+CameraDataCollection", false, false, false,
         "The file of the saved camera details, orvisto+CameraDataCollection.plist, is gone, and the program goes on "
         "without it."},
        {"server names first written in the run, with their note", "orvisto+ServerNameCollection", false, true, true,
         "The file of the saved server names, orvisto+ServerNameCollection.plist, is gone, and the program goes on "
         "without it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Dictionary items{{"DEV1", Value(std::string("Yard"))}};
        if (!c.writtenInRun)
            ASSERT_EQ(SaveLoadManager::savePlistFrom(items, c.name, c.encrypted), StoreStatus::Ok);
        launch();
        ASSERT_TRUE(alertsShown().empty()) << "nothing lost yet";
        if (c.writtenInRun) {
            ASSERT_EQ(SaveLoadManager::savePlistFrom(items, c.name, c.encrypted), StoreStatus::Ok);
            app_->applicationAboutToQuit();
        }
        ASSERT_TRUE(fs::exists(noteOf(c.name)));
        fs::remove(fileOf(c.name));
        if (c.withNote)
            fs::remove(noteOf(c.name));

        std::string log;
        launchLogged(log);
        auto alerts = alertsShown();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(shownText(*alerts.front()), QString::fromUtf8(c.told));
        expectNothingCut(*alerts.front());
        EXPECT_NE(log.find("store: \"" + c.name + "\" is missing although it was written"), std::string::npos) << log;
        EXPECT_EQ(failures_.size(), 1u) << log;
        ASSERT_EQ(app_->damagedStores().size(), 1u);
        EXPECT_TRUE(app_->damagedStores().front().missing);
        Dictionary inPlace;
        EXPECT_EQ(SaveLoadManager::loadPlistTo(inPlace, c.name, c.encrypted), StoreStatus::Ok);
        EXPECT_TRUE(inPlace.empty());

        // Told once.
        alerts.front()->firstButtonDidTouch();
        advance(appwidgets::QNTRAlertView::kFadeSeconds + 0.1);
        launchLogged(log);
        EXPECT_TRUE(alertsShown().empty());
        EXPECT_EQ(log.find("store: "), std::string::npos) << log;
    }
}

// Deleted stores and damaged ones at one start share one alert; a store that was never written
// is not missing.
TEST_F(StoreCheckTest, DeletedAndDamagedStoresShareOneAlert) {
    ASSERT_EQ(
        SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value("Yard")}}, "orvisto+ServerNameCollection", false),
        StoreStatus::Ok);
    launch();
    ASSERT_TRUE(alertsShown().empty());
    fs::remove(fileOf("orvisto+ServerNameCollection"));
    damagedStore("orvisto+ConnectionInfoCollection", true);

    launch();
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(shownText(*alerts.front()),
              QStringLiteral("Some saved data could not be read or is missing, and the program goes on without it:\n"
                             "• the camera list, kept as orvisto+ConnectionInfoCollection.plist.damaged\n"
                             "• the server names, whose file orvisto+ServerNameCollection.plist is gone"));
    expectNothingCut(*alerts.front());
}

TEST_F(StoreCheckTest, ASwitchToAnotherUserChecksThatUsersStoresAndTellsOnce) {
    std::string log;
    launchLogged(log);
    ASSERT_TRUE(alertsShown().empty());

    // Damaged while the program runs: two files of the account about to sign in, one of another
    // account, one of the local user.
    const Bytes cameraList = damagedStore("ann+x@example.com+ConnectionInfoCollection", true);
    damagedStore("ann+x@example.com+Yard", false);
    const Bytes others = damagedStore("bob@example.com+CameraDataCollection", false);
    damagedStore("orvisto+ServerNameCollection", false);

    {
        testsupport::LogCapture capture;
        app_->setCurrentUser("Ann+X@Example.com");
        log = storeLines(capture);
    }
    EXPECT_EQ(app_->currentUser(), "Ann+X@Example.com");
    auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(), app_->damagedStoresAlert());
    // The account's own stores are named without their owner.
    EXPECT_EQ(shownText(*alerts.front()),
              QStringLiteral("Some saved data could not be read, and the program goes on without it:\n"
                             "• the camera list, kept as ann+x@example.com+ConnectionInfoCollection.plist.damaged\n"
                             "• the layout group “Yard”, kept as ann+x@example.com+Yard.plist.damaged"));
    expectNothingCut(*alerts.front());
    EXPECT_NE(log.find("store: \"ann+x@example.com+Yard\" could not be read; kept as"), std::string::npos) << log;
    EXPECT_EQ(readBytes(fileOf("ann+x@example.com+ConnectionInfoCollection").string() + ".damaged"), cameraList);
    ASSERT_EQ(app_->damagedStores().size(), 2u);
    // Other users' files wait for their own switch (or the next start).
    EXPECT_EQ(readBytes(fileOf("bob@example.com+CameraDataCollection")), others);
    EXPECT_TRUE(fs::exists(fileOf("orvisto+ServerNameCollection")));
    // The account's saves work at once.
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV2", Value("pw")}},
                                             "ann+x@example.com+ConnectionInfoCollection", true),
              StoreStatus::Ok);

    // The same user again, in other letter case, is no switch: nothing read, nothing told.
    damagedStore("ann+x@example.com+CameraDataCollection", false);
    app_->setCurrentUser("ann+x@example.com");
    EXPECT_EQ(alertsShown(), alerts);
    EXPECT_TRUE(fs::exists(fileOf("ann+x@example.com+CameraDataCollection")));
    alerts.front()->firstButtonDidTouch();
    advance(appwidgets::QNTRAlertView::kFadeSeconds + 0.1);
    ASSERT_TRUE(alertsShown().empty());

    // Signing out is a switch back to the local user: its damaged file is told in an alert of its own.
    app_->showLayoutAfterSignOut(false);
    alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(shownText(*alerts.front()),
              QStringLiteral("The saved server names could not be read. It was kept as "
                             "orvisto+ServerNameCollection.plist.damaged and the program goes on without it."));
    EXPECT_EQ(app_->damagedStores().size(), 3u);
    EXPECT_EQ(readBytes(fileOf("bob@example.com+CameraDataCollection")), others);
}

TEST_F(StoreCheckTest, LaunchRemovesTheTemporariesOfInterruptedSaves) {
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"k", Value(1)}}, "orvisto+CameraDataCollection", false),
              StoreStatus::Ok);
    const fs::path folder = fileOf("orvisto+CameraDataCollection").parent_path();
    writeBytes(folder / ".orvisto+CameraDataCollection.plist.Ab12Cd", Bytes{1, 2});
    writeBytes(folder / ".orvisto+ConnectionInfoCollection.plist.zzZZ00", Bytes{3});
    writeBytes(folder / "notes.txt", Bytes{4});

    std::string log;
    launchLogged(log);
    EXPECT_FALSE(fs::exists(folder / ".orvisto+CameraDataCollection.plist.Ab12Cd"));
    EXPECT_FALSE(fs::exists(folder / ".orvisto+ConnectionInfoCollection.plist.zzZZ00"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_TRUE(fs::exists(fileOf("orvisto+CameraDataCollection")));
    EXPECT_NE(log.find("store: removed 2 temporary file(s)"), std::string::npos) << log;
    EXPECT_TRUE(failures_.empty()) << "tidying up is no failure: " << log;
    EXPECT_TRUE(alertsShown().empty());
}

TEST(StoreDescription, NamesTheStoreAsTheUserKnowsIt) {
    struct Case {
        std::string fileName;
        const char* what;
        bool encrypted;
    } cases[] = {
        {"orvisto+ConnectionInfoCollection", "camera list", true},
        {"orvisto+ConnectionInfoCollection+favorite", "list of favourite cameras", true},
        {"orvisto+ServerNameCollection", "server names", false},
        {"orvisto+CameraDataCollection", "camera details", false},
        {"orvisto+FavoriteCameraInfoCollection", "favourite camera details", false},
        {"orvisto+TLSPinCollection", "trusted camera certificates", true},
        {"orvisto+Back yard", "layout group “Back yard”", false},
        {"orvisto+a+b", "layout group “a+b”", false},
        {"ann+x@example.com+ConnectionInfoCollection", "camera list of ann+x@example.com", true},
        {"ann@example.com+ConnectionInfoCollection+favorite", "list of favourite cameras of ann@example.com", true},
        {"ann@example.com+Yard", "layout group “Yard” of ann@example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(appshell::storeDescription(c.fileName, "Orvisto"), QString::fromUtf8(c.what));
        EXPECT_EQ(appshell::isEncryptedStore(c.fileName), c.encrypted);
    }
    EXPECT_EQ(appshell::storeDescription("ann@example.com+Yard", "Ann@Example.com"),
              QStringLiteral("layout group “Yard”"));
}

}  // namespace

namespace {

// The record of a camera over HTTPS as a build before records kept their pin wrote it, and that
// build's pin store with the camera's pin; the file of that store.
fs::path earlierBuildsPinnedCamera(const std::string& digest) {
    devices::ConnectionInfo record;
    record.IP = "127.0.0.1";
    record.port = 8443;
    record.useHTTPS = true;
    record.username = "admin";
    record.password = "cam secret";
    record.certificateSHA256.reset();
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"CAM1", Value(record.copy())}},
                                             "orvisto+ConnectionInfoCollection", true),
              StoreStatus::Ok);
    Dictionary pin;
    pin.set(std::string("Host"), Value("127.0.0.1"));
    pin.set(std::string("Port"), Value(8443));
    pin.set(std::string("SHA256"), Value(digest));
    EXPECT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"CAM1", Value(platform::Array{Value(pin)})}},
                                             "orvisto+TLSPinCollection", true),
              StoreStatus::Ok);
    return *SaveLoadManager::pathForFileName("orvisto+TLSPinCollection");
}

}  // namespace

// The pins of an earlier build lost before they moved into the records, each way a file is lost:
// the camera trusts no certificate at all (no credential reaches whatever answers) and the user
// is told, beside the damaged store's own alert where there is a damaged file to keep.
TEST_F(StoreCheckTest, LostPinsOfAnEarlierBuildAreToldAndTheirCameraTrustsNothing) {
    const std::string digest(64, 'b');
    const QString lostText = QStringLiteral(
        "The trusted certificates of saved cameras were lost. Until a camera's certificate is trusted again, "
        "nothing is sent to it.");
    enum class Loss { cut, bitFlipped, deleted };
    for (const Loss loss : {Loss::cut, Loss::bitFlipped, Loss::deleted}) {
        SCOPED_TRACE(static_cast<int>(loss));
        QNTR::TLSPinStore::instance().clear();
        const fs::path pins = earlierBuildsPinnedCamera(digest);
        const Bytes bytes = readBytes(pins);
        if (loss == Loss::cut)
            writeBytes(pins, Bytes(bytes.begin(), bytes.end() - 48));
        else if (loss == Loss::bitFlipped)
            rotInPlace(pins, bytes.size() / 3, 0x04);
        else
            fs::remove(pins);
        const Bytes lostBytes = readBytes(pins);

        launch();
        std::vector<QString> texts;
        for (const auto* alert : alertsShown())
            texts.push_back(shownText(*alert));
        EXPECT_NE(std::find(texts.begin(), texts.end(), lostText), texts.end());
        EXPECT_EQ(texts.size(), loss == Loss::deleted ? 1u : 2u) << "a damaged file is kept aside and told too";
        EXPECT_EQ(QNTR::TLSPinStore::instance().checkOrPin("127.0.0.1", 8443, digest),
                  QNTR::TLSPinStore::Verdict::kChanged)
            << "not even the old certificate: its pin cannot be told from a forged one";
        if (loss != Loss::deleted)
            EXPECT_EQ(readBytes(pins.string() + ".damaged"), lostBytes);

        // Told once: the next launch finds the records holding their state.
        for (auto* alert : alertsShown())
            alert->close();
        launch();
        EXPECT_TRUE(alertsShown().empty());
        EXPECT_EQ(QNTR::TLSPinStore::instance().checkOrPin("127.0.0.1", 8443, std::string(64, 'c')),
                  QNTR::TLSPinStore::Verdict::kChanged);
        for (auto* alert : alertsShown())
            alert->close();
        fs::remove(pins.string() + ".damaged");
    }
}

// A keychain whose file lost one bit: no encrypted store opens and nothing is sent to the saved
// cameras, the user is told why, and the keychain file stays byte for byte for recovery.
TEST_F(StoreCheckTest, ADamagedKeychainIsToldAndKept) {
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(std::string(200, 'p'))}},
                                             "orvisto+ConnectionInfoCollection", true),
              StoreStatus::Ok);
    const fs::path keychain = platform::Paths::configDirectory() / "keychain.dat";
    ASSERT_TRUE(fs::exists(keychain));
    rotInPlace(keychain, readBytes(keychain).size() / 2, 0x01);
    const Bytes damaged = readBytes(keychain);

    launch();
    const auto alerts = alertsShown();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(
        shownText(*alerts.front()),
        QStringLiteral("The keychain could not be read, so the saved cameras and their passwords cannot be opened "
                       "and nothing is sent to them. The keychain was left as it is, for recovery."));
    expectNothingCut(*alerts.front());
    EXPECT_EQ(readBytes(keychain), damaged);
    EXPECT_TRUE(fs::exists(*SaveLoadManager::pathForFileName("orvisto+ConnectionInfoCollection")))
        << "an encrypted store is not set aside for want of its key";
}
