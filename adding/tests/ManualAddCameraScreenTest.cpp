// Adding a device to the cloud account by its ID, on a phone window, driven through the four
// fields, the add button and the QR code reader's picture chooser, against the portal fixture
// (testpeers/portal_server.py over HTTPS under the test CA). Usage records are read back from a
// UDP socket and decrypted with openssl; QR pictures are made with qrencode.
#include "ManualAddCameraViewController.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "DeviceRollingDelegate.h"
#include "LayoutSettingManager.h"
#include "LayoutViewController.h"
#include "Logger.h"
#include "PortalFixture.h"
#include "PortalService.h"
#include "QNTRModalProgressView.h"
#include "QNTRStreamingView.h"
#include "RemoteLogger.h"
#include "ScriptedP2PAccess.h"
#include "StringCategories.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "UsageLogOracle.h"
#include "ViewCellSetting.h"
#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Banner.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/NavigationController.h"
#include "testpeers/RouteFixture.h"
#include "LogCapture.h"

#include <QImage>
#include <QPainter>
#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace adding {
namespace {

using namespace std::chrono_literals;
using appwidgets::QNTRTextField;
using platform::ui::WarningBanner;
using portaltest::PortalFixture;

// The upper-case spelling of the MAC. Most tests type or scan it as 00ab12cd34ef, so finding this
// spelling in a request, a route update or a stored record shows that the screen converted it on
// the way.
constexpr const char* kMac = "00AB12CD34EF";
// The reports posted here carry the camera in "DeviceID" and the integer 0 in "Status". The report
// for the new camera is what ends the wait after the portal steps.
constexpr const char* kRollingNotification = "DeviceRollingInfoUpdateNotification";

// Expected texts come from the same string resources as the screen's, so a changed wording does
// not break the tests. The resources are loaded in SetUp, so call this from a test body and not
// from a static initialiser.
QString tr(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// A video server's ID: 14 letters and digits, their check character, then "N".
std::string serverID(const std::string& payload = "0A1B2C3D4E5F6G") {
    // The check character is dereferenced without a test, so the payload must be one that has a
    // check character. The default gives 14 + 1 + 1 = 16 characters: the check character stands at
    // index 14 and the N at index 15, which the damaged IDs below rely on.
    return payload + *appcore::Validation::deviceIDCheckCharacter(payload) + "N";
}

// A portal answer carrying CameraInfo elements.
std::string reply(const std::string& elements) {
    // The caller joins several elements with commas itself; an empty argument gives a valid answer
    // with an empty CameraInfo list. Status 0 means that the request as a whole succeeded, so what
    // happens next depends on the elements alone.
    return R"({"body": {"Status": 0, "CameraInfo": [)" + elements + "]}}";
}
// Substatus is written as a number, which the screen insists on: the same value as a text counts
// as an unreadable answer. In these scripts 315 from GetCameraStatus lets the add go on to
// AddCamera, and 300 from AddCamera lets it go on to QueryCamera. The ID is inserted without
// escaping.
std::string element(const std::string& id, int substatus) {
    return R"({"CameraID": ")" + id + R"(", "Substatus": )" + std::to_string(substatus) + "}";
}
// The form of a QueryCamera element: the camera's password in place of a Substatus. Neither
// argument is escaped, so keep quotes and backslashes out of them.
std::string passwordElement(const std::string& id, const std::string& password) {
    return R"({"CameraID": ")" + id + R"(", "Password": ")" + password + R"("})";
}
// A script that accepts the device at every step, the portal spelling its ID as given; the
// QueryCamera answer holds another camera of the account too.
std::string acceptingScript(const std::string& spelledByPortal) {
    // One answer for each of the three requests, in the order the add makes them. The first
    // password is also the one the route fixture demands in the full-road test, so the two must
    // stay equal. The second camera shows that credentials are stored for the whole account and
    // not just for the new device.
    return "{\"GetCameraStatus\": [" + reply(element(spelledByPortal, 315)) + "], \"AddCamera\": [" +
           reply(element(spelledByPortal, 300)) + "], \"QueryCamera\": [" +
           reply(passwordElement(spelledByPortal, "pw-Cloud-71") + ", " +
                 passwordElement("A1B2C3D4E5F6", "pw-Other-72")) +
           "]}";
}

// One decrypted usage record, with the JSON quotes already taken off its values.
struct UsageRecord {
    std::string api, status, cameraID;
};

// Holds everything one test needs. A test first makes a PortalFixture, then calls usePortal and
// then open, because the screen is given a raw pointer to the service that usePortal builds. The
// cloud services installed in SetUp are process-wide and work on this object's flags and counters,
// so a test steers them by changing a member, even in the middle of an add.
class ManualAddCameraScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        appcore::AppState::shared().setCurrentUser("dana@example.com");
        appcore::AppState::shared().setEncryptKey("screen-key-5151");
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) { log.push_back(line); });
        // The remote logger is built on this configuration, so the server and the key are in place
        // before it is made.
        config_.set(platform::Config::kUsageLogServer, usageLog_.server());
        config_.set(platform::Config::kUsageLogKey, usagelog::kTestKey);
        remote_ = std::make_unique<RemoteLogger>(config_, appcore::AppState::shared(), Logger::getInstance());
        CloudAddServices services;
        // Reads the member at each call, so a test can stop or start the pretended engine between
        // two adds.
        services.rollingRunning = [this] { return rollingRunning; };
        // Stands in for the rolling engine: it notes the ID and, unless answerRoutes is off,
        // reports success. Posting to the queue lets this call return before the report arrives,
        // as with the real engine. The inner lambda copies the ID because the reference may be
        // gone by the time it runs.
        services.updateDeviceRollingInfo = [this](const std::string& id) {
            routeRequests.push_back(id);
            if (answerRoutes) {
                // The engine reports from its own thread later; here the report comes on the main queue.
                queue().post([id] {
                    platform::NotificationCenter::defaultCenter().post(
                        kRollingNotification, nullptr,
                        platform::Dictionary{{"DeviceID", platform::Value(id)},
                                             {"Status", platform::Value(std::int64_t{0})}});
                });
            }
        };
        services.cloudDeviceUsername = [] { return std::string("cloud-viewer"); };
        services.cleanCookies = [this] { ++cookieCleans; };
        setCloudAddServices(services);
        // The pictures lie under the temporary home. The directory has to exist before qrencode or
        // QImage writes into it.
        pictures_ = std::filesystem::path(home.root()) / "qr";
        std::filesystem::create_directories(pictures_);
    }
    // Takes things down from the outside in: first what lies over the screen, then the screen,
    // then the portal client it points to, and last the process-wide state. The services stay
    // installed until the screen is gone, because their lambdas use this object.
    void TearDown() override {
        appwidgets::QNTRModalProgressView::dismiss();
        // The reader is shared by all scans and outlives the screen, so one left open by a failed
        // test would still be presented in the next. It is null when nothing has been scanned yet.
        if (auto* reader = ManualAddCameraViewController::qrReader()) {
            if (reader->presentingViewController() != nullptr) {
                reader->dismissViewController(false);
            }
        }
        WarningBanner::dismissActive();
        settle();
        // The navigation controller and screen_ both hold the screen, so both must let go. The
        // settle after them runs what their removal left on the queue while the service still
        // exists.
        nav_.reset();
        screen_.reset();
        settle();
        // The service was built on *session_, so it goes before the session.
        service_.reset();
        session_.reset();
        UITest::TearDown();
        setCloudAddServices({});
        addingLog_.reset();
        // The logger is a singleton that the remote logger was built with, so its server and key
        // are put back for the tests that follow.
        Logger::getInstance().setServer(0, 0).setKey("");
        platform::UserDefaults::resetStandard();
        // AppState is shared by the whole process. Credentials left here by one add would let a
        // later test find records it never stored itself.
        appcore::AppState::shared().withCollections(
            [](platform::Dictionary& cameras, platform::Dictionary& auth, platform::Dictionary& rolling) {
                cameras.clear();
                auth.clear();
                rolling.clear();
            });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    // The portal client on the default notification centre and the main queue, at the fixture.
    void usePortal(const PortalFixture& portal) {
        // The address and the CA file belong to one PortalFixture, so the table tests call this
        // again for each case. The CA file lets the client accept the fixture's own certificate
        // over HTTPS. Both settings come before the service, which is built on config_.
        config_.set(platform::Config::kPortalServerURL, portal.url());
        config_.set(platform::Config::kPortalCAFile, portal.caFile());
        session_ = std::make_unique<platform::URLSession>(queue(), jar_);
        service_ = std::make_unique<devices::PortalService>(
            *session_, jar_, platform::NotificationCenter::defaultCenter(), queue(), config_, nullptr);
    }

    // The screen pushed above `root` (a plain screen unless given).
    ManualAddCameraViewController& open(std::shared_ptr<platform::ui::ViewController> root = nullptr) {
        platform::ui::Window& window = makeWindow({320, 568});
        ManualAddCameraViewController::Services services;
        // A raw pointer to the service, which must outlive the screen. It is null if usePortal has
        // not run, so call that first.
        services.portal = service_.get();
        services.center = &platform::NotificationCenter::defaultCenter();
        services.usageLog = remote_.get();
        screen_ =
            std::make_shared<ManualAddCameraViewController>(ManualAddCameraViewController::nibNameForIdiom(), services);
        // Kept in a member so that tests can check that the stack was popped back to exactly this
        // controller.
        root_ = root != nullptr ? root : std::make_shared<platform::ui::ViewController>();
        nav_ = std::make_shared<platform::ui::NavigationController>(root_);
        window.setRootViewController(nav_);
        // Focus moves need the window active; the platform reports that as a window-system event.
        window.activateWindow();
        QApplication::processEvents();
        settle();
        // Lets the root finish appearing before the push, so that the screen arrives on a settled
        // stack; the second pause does the same for the screen before a test touches it.
        advance(1.0);
        nav_->pushViewController(screen_, false);
        advance(1.0);
        return *screen_;
    }

    // In tag order: the field with tag n is at index n - 1, which the table below uses to find its
    // field.
    std::array<QNTRTextField*, 4> fields() const { return screen_->addressFields(); }
    std::vector<QString> texts() const {
        std::vector<QString> t;
        for (auto* f : fields())
            t.push_back(f->text());
        return t;
    }
    // The style numbers the tests look for are 2 for a highlighted field and 0 for the normal
    // look.
    std::vector<long> styles() const {
        std::vector<long> s;
        for (auto* f : fields())
            s.push_back(f->style());
        return s;
    }
    // Sets all four fields. A shorter list is padded with empty texts, so {"00ab", "12cd"} also
    // clears fields 3 and 4 and nothing remains from the case before.
    void fill(std::vector<QString> parts) {
        parts.resize(4);
        for (std::size_t i = 0; i < 4; ++i)
            fields()[i]->setText(parts[i]);
    }
    // The tag of the field holding the focus (0 for none).
    int focusedTag() const {
        for (auto* f : fields())
            if (f->hasFocus())
                return platform::ui::tag(*f);
        return 0;
    }

    // The shared overlay may exist without being on show, so it counts only when it has a parent
    // and is visible.
    bool overlayShown() const {
        auto* overlay = appwidgets::QNTRModalProgressView::sharedView();
        return overlay != nullptr && overlay->parentWidget() != nullptr && overlay->isVisible();
    }
    // Runs until the add ends in an alert (the portal answers in real time).
    bool waitForAlert(std::chrono::milliseconds limit = 20s) {
        // Two kinds of time pass here. pumpUntil gives the portal up to 100 ms of real time per
        // round, and advance moves the screen's own timed steps on by 0.05 s. Without the first no
        // answer would arrive; without the second a delayed step after an answer would not run.
        // The limit counts real time.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_->currentAlert() == nullptr && std::chrono::steady_clock::now() < deadline) {
            pumpUntil([&] { return screen_->currentAlert() != nullptr; }, 100ms);
            advance(0.05);
        }
        // Gives the alert time to finish appearing before a test reads it or presses its buttons.
        // The result is read again afterwards, so an alert that has closed in the meantime counts
        // as none.
        advance(0.5);
        return screen_->currentAlert() != nullptr;
    }
    // Empty both when there is no alert and when it has no description, so wait for the alert
    // first and then compare its text.
    QString alertText() const {
        auto* alert = screen_->currentAlert();
        return alert != nullptr && alert->descriptionLabel != nullptr ? alert->descriptionLabel->text() : QString();
    }
    QString alertTitle() const {
        auto* alert = screen_->currentAlert();
        return alert != nullptr && alert->titleLabel != nullptr ? alert->titleLabel->text() : QString();
    }
    // -1 means that there is no alert. An ordinary alert has tag 0, so comparing with 0 also
    // proves that one is up.
    int alertTag() const {
        return screen_->currentAlert() != nullptr ? platform::ui::tag(*screen_->currentAlert()) : -1;
    }

    // The usage records: the first within `first`, each further one within `rest` of the one before.
    std::vector<UsageRecord> usageRecords(std::chrono::milliseconds first, std::chrono::milliseconds rest = 300ms) {
        // Reads until a wait runs out. The end of the records can be known only by silence, so
        // even a single expected record costs a further `rest` after it arrives. With 3000 ms and
        // the default, one record takes at most about 3.3 s.
        std::vector<UsageRecord> records;
        std::chrono::milliseconds wait = first;
        while (auto datagram = usageLog_.receive(wait)) {
            wait = rest;
            const std::string plain = usagelog::decryptWithOpenSSL(*datagram);
            // Cuts off the first and the last character without looking at them, so it fits string
            // fields only: "abc" with its quotes becomes abc. A value shorter than two characters,
            // such as an empty one, is returned as it is.
            auto unquote = [](std::string v) { return v.size() >= 2 ? v.substr(1, v.size() - 2) : v; };
            records.push_back({unquote(usagelog::jsonField(plain, "api")),
                               unquote(usagelog::jsonField(plain, "status")),
                               unquote(usagelog::jsonField(plain, "cameraID"))});
        }
        return records;
    }

    // A QR code picture of `text` made by qrencode.
    QString qrPicture(const std::string& name, const std::string& text) {
        // The name is the file's name, so using it twice replaces the earlier picture. That is
        // fine once the reader has decoded the first one, as in the loop over the invalid codes.
        const std::filesystem::path file = pictures_ / (name + ".png");
        // The text goes through the shell between single quotes, so it must not hold one itself.
        // Each module is drawn 6 pixels wide with a margin of 4 modules, which leaves the decoder
        // the quiet zone that a QR code needs.
        const std::string command = "qrencode -s 6 -m 4 -o '" + file.string() + "' '" + text + "'";
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand
        // in a function that returns one. A machine without qrencode fails here, with the command
        // in the message.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return QString::fromStdString(file.string());
    }

    // Declared before the other members, so the temporary home exists before they are built and is
    // removed only after they are destroyed.
    platformtest::TempHome home;
    platform::Config config_;
    usagelog::UsageLogServer usageLog_;
    std::unique_ptr<RemoteLogger> remote_;
    // Used by the session and the service alike, and kept when usePortal builds new ones. It must
    // outlive both, hence its place above them.
    platform::CookieStorage jar_;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<devices::PortalService> service_;
    std::shared_ptr<ManualAddCameraViewController> screen_;
    std::shared_ptr<platform::ui::ViewController> root_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::filesystem::path pictures_;
    std::vector<std::string> log;
    std::unique_ptr<testsupport::LogCapture> addingLog_;
    std::vector<std::string> routeRequests;
    // These switches and the counter below start afresh for each test, since every test gets its
    // own fixture object, but not for each case of a table. A loop that checks them must reset
    // them itself.
    bool rollingRunning = true;
    bool answerRoutes = true;
    int cookieCleans = 0;
};

// ---- The form and typing --------------------------------------------------------------------

TEST_F(ManualAddCameraScreenTest, TheFormHasItsTextsAndFourTaggedFieldsInOneParent) {
    PortalFixture portal("{}");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    EXPECT_EQ(s.title(), tr("add_a_new_device"));
    EXPECT_EQ(s.scanButton->titleForState(platform::ui::ControlState::Normal), tr("scan_qr_codes"));
    EXPECT_EQ(s.splitLabel->text(), tr("Or"));
    EXPECT_EQ(s.deviceIDTitleLabel->text(), tr("key_in_device_id"));
    QWidget* parent = s.addressField1->parentWidget();
    // Looks each tag up from the common parent and compares addresses. A tag used twice, or a
    // field placed in another container, would give the wrong widget or none.
    for (int tag = 1; tag <= 4; ++tag) {
        EXPECT_EQ(platform::ui::viewWithTag(*parent, tag), fields()[static_cast<std::size_t>(tag - 1)]) << tag;
        EXPECT_EQ(fields()[static_cast<std::size_t>(tag - 1)]->parentWidget(), parent);
    }
    EXPECT_NE(dynamic_cast<platform::ui::KeyboardAvoidingScrollView*>(s.keyboardAvoidingScrollView), nullptr);
    EXPECT_TRUE(s.keyboardAvoidingScrollView->isAncestorOf(parent)) << "the form sits in the keyboard-avoiding view";
}

// Checks three moments for each edit: at once, 0.05 s later and 0.11 s later. That tells a move
// that is immediate (Return) from one that waits 0.1 s (a full or emptied field) and from no move
// at all.
TEST_F(ManualAddCameraScreenTest, TypingMovesTheFocusAsATable) {
    PortalFixture portal("{}");
    usePortal(portal);
    open();
    enum class Kind { Type, Replace, Backspace, Return };
    // Lists shorter than four stand for empty fields after the last one given. The two focus
    // values are equal when the move is immediate or when there is none.
    struct Case {
        const char* what;
        std::vector<QString> before;
        int tag;
        Kind kind;
        QString text;  // typed or pasted
        std::vector<QString> after;
        int focusAt0;   // at once
        int focusAt01;  // 0.1 s later
    };
    // A refused edit can still move the focus. Pasting 00ab12cd into the empty field 1 leaves it
    // empty, yet field 2 has the focus 0.1 s later. A refused text with a space moves nothing, and
    // one with a line feed moves at once, from field 2 to field 3.
    const Case cases[] = {
        {"the fourth character moves forward after 0.1 s", {"00a"}, 1, Kind::Type, "b", {"00ab"}, 1, 2},
        {"a third character stays", {"00"}, 1, Kind::Type, "a", {"00a"}, 1, 1},
        {"the fourth character of field 3 moves to 4",
         {"00ab", "12cd", "34e"},
         3,
         Kind::Type,
         "f",
         {"00ab", "12cd", "34ef"},
         3,
         4},
        {"a fifth character is dropped and moves forward",
         {"00ab", "12cd"},
         2,
         Kind::Type,
         "x",
         {"00ab", "12cd"},
         2,
         3},
        {"an 8-character paste is refused and moves forward", {}, 1, Kind::Replace, "00ab12cd", {}, 1, 2},
        {"a space is refused and nothing moves", {"00a"}, 1, Kind::Replace, " ", {"00a"}, 1, 1},
        {"a pasted text with a space is refused", {"00ab"}, 2, Kind::Replace, "12 c", {"00ab"}, 2, 2},
        {"emptying field 3 goes back to 2", {"00ab", "12cd", "3"}, 3, Kind::Backspace, "", {"00ab", "12cd", ""}, 3, 2},
        {"emptying field 1 stays", {"0"}, 1, Kind::Backspace, "", {""}, 1, 1},
        {"return in field 1 moves at once", {"00ab"}, 1, Kind::Return, "", {"00ab"}, 2, 2},
        {"return in field 3 moves at once",
         {"00ab", "12cd", "34ef"},
         3,
         Kind::Return,
         "",
         {"00ab", "12cd", "34ef"},
         4,
         4},
        {"a pasted line feed acts as Return and is not kept",
         {"00ab", "12"},
         2,
         Kind::Replace,
         "cd\n",
         {"00ab", "12"},
         3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill(c.before);
        QNTRTextField* field = fields()[static_cast<std::size_t>(c.tag - 1)];
        field->setFocus(Qt::OtherFocusReason);
        // The cursor goes to the end so that typing appends and Backspace removes the last
        // character, whatever position setText and the focus change left it in.
        field->setCursorPosition(static_cast<int>(field->text().size()));
        settle();
        ASSERT_EQ(focusedTag(), c.tag);
        switch (c.kind) {
        case Kind::Type:
            QTest::keyClicks(field, c.text);
            break;
        case Kind::Replace:
            // An empty range at the end of the text, so the whole string goes in as one edit, as
            // with a paste. keyClicks would send the characters one by one, and the first four of
            // 00ab12cd would be accepted.
            field->replaceRange({static_cast<int>(field->text().size()), 0}, c.text);
            break;
        case Kind::Backspace:
            QTest::keyClick(field, Qt::Key_Backspace);
            break;
        case Kind::Return:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        }
        settle();
        std::vector<QString> expected = c.after;
        // Pads the list with null strings; QString's == treats null and empty as equal, so they
        // match cleared fields.
        expected.resize(4);
        EXPECT_EQ(texts(), expected);
        EXPECT_EQ(focusedTag(), c.focusAt0);
        advance(0.05);
        EXPECT_EQ(focusedTag(), c.focusAt0) << "no move before 0.1 s";
        // 0.05 + 0.06 = 0.11 s after the edit, just past the 0.1 s delay. The check before this
        // one lies well inside the delay.
        advance(0.06);
        EXPECT_EQ(focusedTag(), c.focusAt01);
        // Lets a late focus move happen now and not in the middle of the next case.
        advance(0.5);
    }
    EXPECT_TRUE(portal.services().empty()) << "typing alone asks the portal nothing";
}

TEST_F(ManualAddCameraScreenTest, AnIDThatIsNeitherAMacNorAServerIDIsRefusedWithTheBanner) {
    PortalFixture portal("{}");
    usePortal(portal);
    open();
    std::string noN = serverID();
    // Only the last character changes, so the length and the check character are still right and
    // the trailing N alone decides.
    noN.back() = 'M';
    std::string wrongCheck = serverID();
    // Picks a character that differs from the present one whatever that is: an a becomes b, and
    // anything else becomes a.
    wrongCheck[14] = wrongCheck[14] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string id;
    };
    const Case cases[] = {
        {"16 characters without the trailing N", noN},
        {"16 characters with a wrong check character", wrongCheck},
        {"11 hexadecimal digits", "00ab12cd34e"},
        {"a letter that is no hexadecimal digit", "00ab12cd34eg"},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QString> parts;
        // Cuts the ID as a user would spread it over the fields: 00ab12cd34e gives 00ab, 12cd and
        // 34e. The empty ID gives no parts, and fill then clears all four fields.
        for (std::size_t i = 0; i < c.id.size(); i += 4)
            parts.push_back(QString::fromStdString(c.id.substr(i, 4)));
        fill(parts);
        click(*screen_->addButton);
        settle();
        ASSERT_NE(WarningBanner::active(), nullptr);
        EXPECT_EQ(WarningBanner::active()->title(), tr("device_id_is_incorrect"));
        EXPECT_TRUE(WarningBanner::active()->isDismissible());
        EXPECT_EQ(styles(), (std::vector<long>{2, 2, 2, 2})) << "all four fields are highlighted";
        // The ID is refused before the add begins, so neither the progress overlay nor an alert
        // may appear besides the banner.
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(screen_->currentAlert(), nullptr);
        // A tap on the banner returns the fields to their normal look.
        click(*WarningBanner::active());
        settle();
        EXPECT_EQ(styles(), (std::vector<long>{0, 0, 0, 0}));
        // Clears the banner and waits for it to go, so that active() in the next case can only
        // return a new one.
        WarningBanner::dismissActive();
        advance(4.0);
    }
    // Return in the last field checks too.
    fill({"00ab", "12cd", "34e"});
    // Field 4 is empty here. The ID has only 11 digits, so Return must lead to the same refusal as
    // the button.
    fields()[3]->setFocus(Qt::OtherFocusReason);
    settle();
    QTest::keyClick(fields()[3], Qt::Key_Return);
    settle();
    ASSERT_NE(WarningBanner::active(), nullptr);
    EXPECT_FALSE(fields()[3]->hasFocus()) << "the last field gives up the focus";
    // Leaves time for a request that would start late; the empty list below would otherwise prove
    // little. It covers the five cases above as well.
    advance(1.0);
    EXPECT_TRUE(portal.services().empty()) << "no request for a refused ID";
}

// ---- The portal steps -----------------------------------------------------------------------

TEST_F(ManualAddCameraScreenTest, ALowerCaseMacTypedIntoThreeFieldsReachesThePortalInUpperCase) {
    PortalFixture portal(acceptingScript(kMac));
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    fields()[3]->setFocus(Qt::OtherFocusReason);
    settle();
    QTest::keyClick(fields()[3], Qt::Key_Return);  // the last field's Return adds
    settle();
    // Checked before any waiting for the portal: the overlay goes up as soon as the add starts and
    // covers the form until the alert.
    EXPECT_TRUE(overlayShown());
    ASSERT_TRUE(waitForAlert());

    EXPECT_EQ(portal.services(), (std::vector<std::string>{"GetCameraStatus", "AddCamera", "QueryCamera"}));
    for (const auto& request : portal.requests()) {
        // No claim is made about this request's body: it asks for the account's cameras, and its
        // answer lists more than the new one.
        if (request.service == "QueryCamera")
            continue;
        // The quotes make sure that the ID is a whole JSON string. The check below searches
        // without them, so a lower-case ID fails wherever it stands in the body.
        EXPECT_NE(request.body.find("\"00AB12CD34EF\""), std::string::npos) << request.body;
        EXPECT_EQ(request.body.find("00ab12cd34ef"), std::string::npos) << request.body;
    }
    EXPECT_EQ(routeRequests, std::vector<std::string>{kMac}) << "one forced route update, for the new camera";
    // The success alert: the picture form, no title.
    EXPECT_EQ(alertTag(), 0);
    // Success and failure alerts both have tag 0. The picture in the middle is what marks success,
    // so the tests check for it and not for the tag alone.
    ASSERT_NE(s.currentAlert()->centerImageView(), nullptr);
    EXPECT_FALSE(overlayShown());
    // The account's camera credentials are stored under the configured user name.
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
        // Both cameras of the QueryCamera answer must have a record. The user name is not in that
        // answer; it comes from the cloudDeviceUsername service. An ASSERT that fails in here
        // leaves only the lambda, and the test goes on.
        for (const char* id : {kMac, "A1B2C3D4E5F6"}) {
            const platform::Dictionary* record = auth[id].dictionary();
            ASSERT_NE(record, nullptr) << id;
            EXPECT_EQ((*record)["Username"].asString(), "cloud-viewer");
        }
    });
    EXPECT_EQ(s.lastAddedDeviceIDs(), std::vector<std::string>{kMac});

    // "add_more": the alert closes and the screen stays as it was.
    s.currentAlert()->secondButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(nav_->topViewController(), screen_.get());
    // The fields keep the letters as typed: upper case is used for the request and the stored ID,
    // not for the form.
    EXPECT_EQ(texts(), (std::vector<QString>{"00ab", "12cd", "34ef", ""}));
    EXPECT_FALSE(s.isAdding());
}

// The portal answers with 00ab12cd34ef to a request for 00AB12CD34EF. The answer must be matched
// without regard to letter case, and the route update must still be asked for under the upper-case
// spelling.
TEST_F(ManualAddCameraScreenTest, APortalThatSpellsTheIDInOtherLetterCaseStillAdds) {
    PortalFixture portal(acceptingScript("00ab12cd34ef"));
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    click(*s.addButton);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(portal.services(), (std::vector<std::string>{"GetCameraStatus", "AddCamera", "QueryCamera"}));
    EXPECT_EQ(alertTag(), 0);
    EXPECT_NE(s.currentAlert()->centerImageView(), nullptr) << "the success alert";
    EXPECT_TRUE(alertTitle().isEmpty() || s.currentAlert()->titleLabel->isHidden());
    EXPECT_EQ(routeRequests, std::vector<std::string>{kMac});
}

TEST_F(ManualAddCameraScreenTest, RefusalsShowTheirTextsAndLogAsATable) {
    // The text is a printf format from the resources and must hold exactly one integer
    // placeholder. With 317 it gives the "unknown_error" text with that number in it.
    auto format = [](const QString& f, int n) { return QString::asprintf(f.toUtf8().constData(), n); };
    // `logged` says whether the refusal must also leave a usage record. A device that is already
    // in the account (316) is the one case here without one.
    struct Case {
        const char* service;
        int substatus;
        QString text;
        bool logged;
    };
    const Case cases[] = {
        {"GetCameraStatus", 316, tr("device_id_cannot_be_added_twice"), false},
        {"GetCameraStatus", 317, format(tr("unknown_error"), 317), true},
        {"AddCamera", 501, tr("no_more_than_16_devices_are_allowed_to_be_added_for_one_account"), true},
        {"AddCamera", 318, tr("reset_camera_server_and_try_again"), true},
        {"AddCamera", 319, tr("check_network_settings_or_update_firmware_of_your_camera_server_and_try_again"), true},
        {"AddCamera", 320, tr("check_network_settings_or_update_firmware_of_your_camera_server_and_try_again"), true},
        {"AddCamera", 777, format(tr("unknown_error"), 777), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.substatus));
        // Chooses the step that refuses. For GetCameraStatus 317 the first answer carries 317 and
        // only one request may follow from the tap. For AddCamera 501 the first answer carries
        // 315, the add goes on, and the second answer carries 501, which makes two requests.
        const bool atStatus = std::string(c.service) == "GetCameraStatus";
        const std::string script = "{\"GetCameraStatus\": [" + reply(element(kMac, atStatus ? c.substatus : 315)) +
                                   "], \"AddCamera\": [" + reply(element(kMac, c.substatus)) + "]}";
        PortalFixture portal(script);
        usePortal(portal);
        ManualAddCameraViewController& s = open();
        fill({"00AB", "12CD", "34EF"});
        click(*s.addButton);
        ASSERT_TRUE(waitForAlert());
        EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
        EXPECT_EQ(alertText(), c.text);
        EXPECT_EQ(alertTag(), 0);
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(portal.services().size(), atStatus ? 1u : 2u);
        // An expected record ends its wait as soon as it arrives, so 3 s costs nothing when all is
        // well. That no record comes can be shown only by waiting the time out, so that wait is
        // short.
        const std::vector<UsageRecord> records = usageRecords(c.logged ? 3000ms : 400ms);
        if (c.logged) {
            ASSERT_EQ(records.size(), 1u);
            // The record repeats what the user sees: the alert's title as "api" and its text as
            // "status", next to the upper-case ID.
            EXPECT_EQ(records[0].api, tr("failed_to_add_device").toStdString());
            EXPECT_EQ(records[0].status, c.text.toStdString());
            EXPECT_EQ(records[0].cameraID, kMac);
        } else {
            EXPECT_TRUE(records.empty());
        }
        // "try_again": the alert closes, the fields keep their text.
        s.currentAlert()->secondButtonDidTouch();
        advance(1.0);
        EXPECT_EQ(texts(), (std::vector<QString>{"00AB", "12CD", "34EF", ""}));
        EXPECT_TRUE(routeRequests.empty());
        // The screen holds a raw pointer to service_, which usePortal replaces in the next round,
        // so the screen has to be gone by then. Both owners let go here while this round's portal
        // still runs.
        nav_.reset();
        screen_.reset();
        settle();
    }
}

// In each case the request itself succeeds with Status 0, but no element can be read as an answer
// for this device. The add must treat that as a failure and not wait for something that will never
// come.
TEST_F(ManualAddCameraScreenTest, AnAnswerThatDoesNotNameTheDeviceEndsTheWaitWithTheFailureAlert) {
    struct Case {
        const char* what;
        std::string script;
        std::size_t requests;
    };
    // The last number is how many requests the portal may see. An unreadable first answer ends the
    // add after 1; an unreadable AddCamera answer, after a good 315, ends it after 2, so
    // QueryCamera is not sent.
    const Case cases[] = {
        {"GetCameraStatus names another device", "{\"GetCameraStatus\": [" + reply(element("FFEEDDCCBBAA", 315)) + "]}",
         1},
        {"GetCameraStatus without CameraInfo", R"({"GetCameraStatus": [{"body": {"Status": 0}}]})", 1},
        {"GetCameraStatus with a CameraInfo that is no list",
         R"({"GetCameraStatus": [{"body": {"Status": 0, "CameraInfo": "00AB12CD34EF"}}]})", 1},
        {"GetCameraStatus with a Substatus that is a text",
         R"({"GetCameraStatus": [{"body": {"Status": 0, "CameraInfo": [{"CameraID": "00AB12CD34EF", "Substatus": "315"}]}}]})",
         1},
        {"AddCamera names another device",
         "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + "], \"AddCamera\": [" +
             reply(element("FFEEDDCCBBAA", 300)) + "]}",
         2},
        {"AddCamera with an empty list",
         "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + "], \"AddCamera\": [" + reply("") + "]}", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortalFixture portal(c.script);
        usePortal(portal);
        ManualAddCameraViewController& s = open();
        fill({"00ab", "12cd", "34ef"});
        click(*s.addButton);
        ASSERT_TRUE(waitForAlert(20s)) << "the overlay would stay up for good";
        EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
        EXPECT_FALSE(alertText().isEmpty());
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(s.isAdding());
        EXPECT_EQ(portal.services().size(), c.requests) << "nothing is asked after the unreadable answer";
        EXPECT_TRUE(routeRequests.empty());
        nav_.reset();
        screen_.reset();
        settle();
    }
}

TEST_F(ManualAddCameraScreenTest, ARequestFailureShowsThePortalMessage) {
    // The failure is in the body's Status, which concerns the whole request, and not in a device's
    // Substatus. The text then comes from the portal service's own table and not from the screen's
    // refusal texts.
    PortalFixture portal(R"({"GetCameraStatus": [{"body": {"Status": 10}}]})");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    click(*s.addButton);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
    EXPECT_EQ(alertText().toStdString(), devices::PortalService::messageForStatus(10));
    EXPECT_EQ(alertTag(), 0);
    // "go_to_liveview" with nothing added: no hand-over, the screen stays on a stack without a
    // layout screen.
    s.currentAlert()->firstButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(cookieCleans, 0);
}

TEST_F(ManualAddCameraScreenTest, AnExpiredSessionAsksToSignInAgainAndPopsToTheRoot) {
    struct Case {
        const char* what;
        std::string script;
    };
    // Status 11 must lead to signing in again at any of the three steps. Statuses 214 and 215 do
    // so for AddCamera; the test after this one holds the counterpart, 214 from GetCameraStatus.
    const Case cases[] = {
        {"GetCameraStatus", R"({"GetCameraStatus": [{"body": {"Status": 11}}]})"},
        {"AddCamera",
         "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + R"(], "AddCamera": [{"body": {"Status": 11}}]})"},
        {"QueryCamera", "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + "], \"AddCamera\": [" +
                            reply(element(kMac, 300)) + R"(], "QueryCamera": [{"body": {"Status": 11}}]})"},
        {"AddCamera with three tries left",
         "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + R"(], "AddCamera": [{"body": {"Status": 214}}]})"},
        {"AddCamera with two tries left",
         "{\"GetCameraStatus\": [" + reply(element(kMac, 315)) + R"(], "AddCamera": [{"body": {"Status": 215}}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter lives as long as the fixture object, so without this the second case would
        // find 2 where 1 is expected.
        cookieCleans = 0;
        PortalFixture portal(c.script);
        usePortal(portal);
        ManualAddCameraViewController& s = open();
        fill({"00ab", "12cd", "34ef"});
        click(*s.addButton);
        ASSERT_TRUE(waitForAlert());
        // This tag tells the sign-in alert from an ordinary failure, which has tag 0. It decides
        // what the button does: here it drops the session and pops to the root.
        EXPECT_EQ(alertTag(), ManualAddCameraViewController::kLogInAgainAlertTag);
        EXPECT_FALSE(alertText().isEmpty());
        EXPECT_FALSE(overlayShown());
        s.currentAlert()->firstButtonDidTouch();
        advance(1.0);
        EXPECT_EQ(cookieCleans, 1) << "the portal session is dropped";
        EXPECT_EQ(nav_->topViewController(), root_.get());
        nav_.reset();
        screen_.reset();
        settle();
    }
}

TEST_F(ManualAddCameraScreenTest, AnAccountLockWarningOutsideAddCameraIsAnOrdinaryFailure) {
    // The same 214 that asks for a new sign-in after AddCamera. From GetCameraStatus it must give
    // the plain failure alert and leave the cookies alone.
    PortalFixture portal(R"({"GetCameraStatus": [{"body": {"Status": 214}}]})");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    click(*s.addButton);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertTag(), 0);
    EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
    EXPECT_EQ(alertText().toStdString(), devices::PortalService::messageForStatus(214));
    s.currentAlert()->firstButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(cookieCleans, 0) << "the session stays";
}

TEST_F(ManualAddCameraScreenTest, ARouteWaitWithoutAReportEndsWithTheFailureAlert) {
    PortalFixture portal(acceptingScript(kMac));
    usePortal(portal);
    // The portal steps all succeed, so the failure can come only from the route step. With no
    // engine running the add must not start a wait that nothing could end.
    rollingRunning = false;  // no engine: no report can come
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    click(*s.addButton);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(s.lastAddedDeviceIDs().empty());

    // A running engine that stays silent: the flow's bound ends the wait.
    s.currentAlert()->secondButtonDidTouch();
    advance(1.0);
    rollingRunning = true;
    answerRoutes = false;
    // Adds again without filling the form, since "try_again" has left the ID in the fields.
    click(*s.addButton);
    // The clock may be moved only once the flow is waiting. The portal steps run in real time, and
    // an earlier jump would pass before the wait had started.
    ASSERT_TRUE(pumpUntil([&] { return s.flow().isWaiting(); }, 20s));
    EXPECT_TRUE(overlayShown());
    // One second beyond the bound, so that the timeout is certainly due whatever small delays came
    // before it.
    advance(BatchJob::kDefaultBoundSeconds + 1.0);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertTitle(), tr("failed_to_add_device"));
    EXPECT_FALSE(overlayShown());
}

// ---- Scanning -------------------------------------------------------------------------------

TEST_F(ManualAddCameraScreenTest, AScannedMacFillsThreeFieldsAndStartsTheAdd) {
    // 316 ends the add after the first request. That is enough to show that a scan starts it, and
    // no route step is needed.
    PortalFixture portal("{\"GetCameraStatus\": [" + reply(element(kMac, 316)) + "]}");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    // Fills all four fields with text that is no ID. A MAC needs only three, so the scan must also
    // empty the fourth; what was left there would spoil the ID.
    fill({"zzzz", "zzzz", "zzzz", "zzzz"});
    click(*s.scanButton);
    advance(1.0);
    platform::ui::QrReaderViewController* reader = ManualAddCameraViewController::qrReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(s.presentedViewController(), reader);
    EXPECT_EQ(reader->delegate(), &s);

    const platform::QrDecodeResult decoded = reader->chooseFile(qrPicture("mac", "00ab12cd34ef"));
    ASSERT_EQ(decoded.status, platform::QrDecodeResult::Status::Found);
    advance(1.0);
    EXPECT_EQ(s.presentedViewController(), nullptr) << "the reader is dismissed";
    // The fields show the code as it was scanned, while the request and address() below hold it in
    // upper case.
    EXPECT_EQ(texts(), (std::vector<QString>{"00ab", "12cd", "34ef", ""}));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertText(), tr("device_id_cannot_be_added_twice"));
    EXPECT_EQ(portal.services(), std::vector<std::string>{"GetCameraStatus"});
    EXPECT_NE(portal.requests()[0].body.find("\"00AB12CD34EF\""), std::string::npos) << portal.requests()[0].body;
    EXPECT_EQ(s.address(), kMac);
    EXPECT_EQ(ManualAddCameraViewController::qrReader(), reader) << "one reader serves every scan";
}

TEST_F(ManualAddCameraScreenTest, AScannedServerIDFillsAllFourFields) {
    const std::string id = serverID();
    PortalFixture portal("{\"GetCameraStatus\": [" + reply(element(id, 316)) + "]}");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    click(*s.scanButton);
    advance(1.0);
    platform::ui::QrReaderViewController* reader = ManualAddCameraViewController::qrReader();
    ASSERT_NE(reader, nullptr);
    reader->chooseFile(qrPicture("server", id));
    advance(1.0);
    const QString q = QString::fromStdString(id);
    // The 16 characters fill the form in fours: 0A1B, 2C3D, 4E5F, and then 6G with the check
    // character and the N.
    EXPECT_EQ(texts(), (std::vector<QString>{q.mid(0, 4), q.mid(4, 4), q.mid(8, 4), q.mid(12, 4)}));
    ASSERT_TRUE(waitForAlert());
    EXPECT_NE(portal.requests().at(0).body.find("\"" + id + "\""), std::string::npos);
}

TEST_F(ManualAddCameraScreenTest, ACodeThatIsNoIDShowsTheAlertOverTheReader) {
    PortalFixture portal("{}");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    // Recognisable texts that are no ID. After each rejected code they must still be there, which
    // shows that the form is filled only when a code has been accepted.
    fill({"keep", "this"});
    std::string damaged = serverID();
    damaged[14] = damaged[14] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string text;
    };
    // The second and third texts both contain the digits of a usable MAC. The whole text has to be
    // the ID: nothing is searched for inside it and no separators are removed.
    const Case cases[] = {
        {"a damaged server ID", damaged},
        {"a URL that holds an ID", "https://portal.example/add?id=00ab12cd34ef"},
        {"a MAC with separators", "00:ab:12:cd:34:ef"},
    };
    click(*s.scanButton);
    advance(1.0);
    platform::ui::QrReaderViewController* reader = ManualAddCameraViewController::qrReader();
    ASSERT_NE(reader, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every round starts from the open reader, because "try_again" in the round before must
        // not have closed it.
        ASSERT_EQ(s.presentedViewController(), reader);
        reader->chooseFile(qrPicture("bad", c.text));
        advance(1.0);
        ASSERT_NE(s.currentAlert(), nullptr);
        EXPECT_EQ(alertTag(), ManualAddCameraViewController::kInvalidCodeAlertTag);
        EXPECT_EQ(alertText(), tr("scan_a_valid_qr_code"));
        EXPECT_EQ(s.currentAlert()->firstButton->text(), tr("go_back"));
        EXPECT_EQ(s.currentAlert()->secondButton->text(), tr("try_again"));
        EXPECT_EQ(s.presentedViewController(), reader) << "the alert stands over the reader";
        // Scanning stops while the alert is up, so a code still in view cannot raise a second one.
        EXPECT_FALSE(reader->isScanning());
        EXPECT_EQ(texts(), (std::vector<QString>{"keep", "this", "", ""})) << "nothing is filled";
        // "try_again": the reader scans again.
        s.currentAlert()->secondButtonDidTouch();
        advance(1.0);
        EXPECT_TRUE(reader->isScanning());
        EXPECT_EQ(s.presentedViewController(), reader);
    }
    // A picture without any code: the reader says so, nobody is told, the fields stay.
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankFile = QString::fromStdString((pictures_ / "blank.png").string());
    ASSERT_TRUE(blank.save(blankFile));
    EXPECT_EQ(reader->chooseFile(blankFile).status, platform::QrDecodeResult::Status::NoCode);
    advance(1.0);
    EXPECT_EQ(s.currentAlert(), nullptr);
    EXPECT_FALSE(reader->statusText().isEmpty());
    EXPECT_EQ(texts(), (std::vector<QString>{"keep", "this", "", ""}));

    // A file that is no picture: likewise.
    const QString textFile = QString::fromStdString((pictures_ / "notes.png").string());
    {
        // The inner block closes the stream before the reader opens the file, so the text is on
        // disk by then. The name ends in .png on purpose: the status must follow from the content.
        std::ofstream out(textFile.toStdString());
        out << "00ab12cd34ef";
    }
    EXPECT_EQ(reader->chooseFile(textFile).status, platform::QrDecodeResult::Status::NotAPicture);
    advance(1.0);
    EXPECT_EQ(s.currentAlert(), nullptr);
    EXPECT_EQ(texts(), (std::vector<QString>{"keep", "this", "", ""}));

    // "go_back" closes the reader.
    reader->chooseFile(qrPicture("url", "https://portal.example/add?id=00ab12cd34ef"));
    advance(1.0);
    ASSERT_NE(s.currentAlert(), nullptr);
    s.currentAlert()->firstButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(s.presentedViewController(), nullptr);
    EXPECT_EQ(nav_->topViewController(), screen_.get()) << "only the reader goes";
    EXPECT_TRUE(portal.services().empty());
    EXPECT_EQ(texts(), (std::vector<QString>{"keep", "this", "", ""}));
}

// Leaving the reader without a code closes only the reader: the screen stays on top of the stack
// and no request is sent.
TEST_F(ManualAddCameraScreenTest, CancelInTheReaderDismissesIt) {
    PortalFixture portal("{}");
    usePortal(portal);
    ManualAddCameraViewController& s = open();
    click(*s.scanButton);
    advance(1.0);
    platform::ui::QrReaderViewController* reader = ManualAddCameraViewController::qrReader();
    ASSERT_NE(reader, nullptr);
    reader->cancel();
    advance(1.0);
    EXPECT_EQ(s.presentedViewController(), nullptr);
    EXPECT_EQ(nav_->topViewController(), screen_.get());
    EXPECT_TRUE(portal.services().empty());
}

// ---- From a QR picture to the highlighted tile ----------------------------------------------

// The whole road with the real rolling engine: the register server is played by a script whose
// camera record points at the route fixture, which asks for the cloud credentials the add stored.
TEST_F(ManualAddCameraScreenTest, ACameraAddedFromAQrPictureIsHighlightedOnTheLayoutScreen) {
    // Marks the walkthrough as already seen, so that it does not come up over the layout screen.
    // TearDown resets the defaults.
    platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                           platform::Value(true));
    // The tiles stay pictures: no stream (nor its GL view) is started for them here.
    platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kDisableStreamingKey,
                                           platform::Value(true));
    platform::ui::ImageCache cache(std::filesystem::path(home.root()) / "cache");
    // The view class keeps a pointer to this local cache, so it is set back to null at the end of
    // the test, before the cache is destroyed.
    live::QNTRStreamingView::setImageCache(&cache);
    PortalFixture portal(acceptingScript(kMac));
    usePortal(portal);

    testpeers::RouteFixtureOptions routeOptions;
    routeOptions.deviceID = kMac;
    // The route fixture asks for the same user name and password that the add should store: the
    // name from the cloudDeviceUsername service and the password from the QueryCamera answer. The
    // camera can therefore answer the engine only after the portal steps have done their work.
    routeOptions.auth = "basic";
    routeOptions.user = "cloud-viewer";
    routeOptions.password = "pw-Cloud-71";
    testpeers::RouteFixture routes(routeOptions);
    auto access = std::make_shared<rollingtest::ScriptedP2PAccess>();
    access->setCamera(kMac, rollingtest::cameraOnFixture(routes, kMac));
    devices::DeviceRollingSettings settings;
    settings.p2p = access;
    // The request delays are a few milliseconds, so that the route is found quickly in real time.
    // The keep-alive times of an hour keep that traffic out of the test.
    settings.firstRequestDelay = 5ms;
    settings.requestPeriod = 10ms;
    settings.firstKeepAliveDelay = 1h;
    settings.keepAlivePeriod = 1h;
    settings.loopSleep = 2ms;
    settings.probeTimeoutSeconds = 5;
    approlling::DeviceRollingDelegate::Services rollingServices;
    rollingServices.sessionID = [] { return std::optional<std::string>("sess-cloud-1"); };
    rollingServices.logRollingStatus = [](const std::string&, const std::string&, const std::string&) {};
    appcore::AppState::shared().setRegisterServerIP("192.0.2.10");
    appcore::AppState::shared().setRegisterServerPort(8443);
    auto engine = std::make_unique<approlling::DeviceRollingDelegate>(
        appcore::AppState::shared(), platform::NotificationCenter::defaultCenter(), rollingServices, settings);
    engine->initDeviceRolling();
    ASSERT_TRUE(engine->hasEngine());
    // Starts from a copy of the services that SetUp installed and replaces just the two that
    // concern the engine, so the user name and the cookie counter stay as they were. The new
    // lambdas refer to locals of this test and must be uninstalled before it ends.
    CloudAddServices services = cloudAddServices();
    services.rollingRunning = [&] { return engine->hasEngine(); };
    services.updateDeviceRollingInfo = [&](const std::string& id) {
        routeRequests.push_back(id);
        engine->updateDeviceRollingInfo(id, true);
    };
    setCloudAddServices(services);

    std::vector<std::string> reported;
    // The handler runs on the main queue and writes to a local list by reference, so it is removed
    // by its token before the test returns.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kRollingNotification), nullptr, &queue(),
        [&](const platform::Notification& n) { reported.push_back(n.userInfo["DeviceID"].asString().value_or("")); });
    // The layout screen is the root below the add screen. "go_to_liveview" needs one on the stack
    // to hand the new camera over to.
    auto layout = std::make_shared<livelayoutscreen::LayoutViewController>();
    layout->setImageCache(&cache);
    ManualAddCameraViewController& s = open(layout);
    click(*s.scanButton);
    advance(1.0);
    platform::ui::QrReaderViewController* reader = ManualAddCameraViewController::qrReader();
    ASSERT_NE(reader, nullptr);
    reader->chooseFile(qrPicture("mac", "00ab12cd34ef"));
    advance(1.0);
    ASSERT_TRUE(waitForAlert(30s));
    EXPECT_EQ(routeRequests, std::vector<std::string>{kMac});
    EXPECT_EQ(reported, std::vector<std::string>{kMac}) << "one route report, counted";
    ASSERT_NE(s.currentAlert()->centerImageView(), nullptr) << "the success alert: " << alertText().toStdString();
    // The engine reached the camera with the stored cloud credentials.
    bool withCredentials = false;
    // One request with the right credentials is enough, since a client may first ask without any
    // and be challenged.
    for (const testpeers::RouteRequest& r : routes.requests()) {
        withCredentials = withCredentials || (r.user == "cloud-viewer" && r.password == "pw-Cloud-71");
    }
    EXPECT_TRUE(withCredentials);

    // A multiset, so that a camera placed in two tiles is counted twice and fails the check below.
    // Slots that hold no tile record are passed over, and a tile without a device counts under the
    // empty name.
    std::multiset<std::string> tiled;
    for (const platform::Value& slot : livelayout::LayoutSettingManager::layoutSettingForGroup("SingleCameraGroup")) {
        if (auto tile = slot.object<livelayout::ViewCellSetting>())
            tiled.insert(tile->deviceID.value_or(""));
    }
    EXPECT_EQ(tiled.count(kMac), 1u);

    s.currentAlert()->firstButtonDidTouch();  // "go_to_liveview"
    advance(2.0);
    EXPECT_EQ(nav_->topViewController(), layout.get());
    // Only the camera just added is highlighted, although the same add also stored credentials for
    // another camera of the account.
    EXPECT_EQ(layout->highlightDeviceIDs, std::vector<std::string>{kMac});
    EXPECT_EQ(layout->currentGroupKey, "SingleCameraGroup");

    platform::NotificationCenter::defaultCenter().removeObserver(token);
    for (auto* view : layout->streamingViews)
        view->endStreaming();
    nav_.reset();
    screen_.reset();
    settle();
    // The order matters: the screens go first because they call the services, then the services
    // because their lambdas refer to the engine, and then the engine itself.
    setCloudAddServices({});
    engine.reset();
    appcore::AppState::shared().setRegisterServerIP(std::nullopt);
    live::QNTRStreamingView::setImageCache(nullptr);
}

// The same road with the engine's report posted by the test: a stray report for another camera
// during the wait changes neither the wait nor the highlight.
TEST_F(ManualAddCameraScreenTest, AStrayRouteReportDuringTheWaitIsNotTheNewCamera) {
    PortalFixture portal(acceptingScript(kMac));
    usePortal(portal);
    // Keeps the pretended engine silent, so the reports posted below are the only ones and the
    // test decides when each arrives.
    answerRoutes = false;
    ManualAddCameraViewController& s = open();
    fill({"00ab", "12cd", "34ef"});
    click(*s.addButton);
    ASSERT_TRUE(pumpUntil([&] { return s.flow().isWaiting(); }, 20s));
    auto report = [](const std::string& id) {
        platform::NotificationCenter::defaultCenter().post(
            kRollingNotification, nullptr,
            platform::Dictionary{{"DeviceID", platform::Value(id)}, {"Status", platform::Value(std::int64_t{0})}});
    };
    // A camera of the same account, whose credentials this add has just stored, so it is a known
    // device and still not the one waited for.
    report("A1B2C3D4E5F6");
    // Gives a wrongly accepted report time to act; checking at once could pass before the
    // notification had any effect.
    advance(0.5);
    EXPECT_TRUE(s.flow().isWaiting()) << "another camera's report does not end the wait";
    EXPECT_EQ(s.currentAlert(), nullptr);
    EXPECT_TRUE(overlayShown());
    report(kMac);
    ASSERT_TRUE(waitForAlert());
    EXPECT_NE(s.currentAlert()->centerImageView(), nullptr) << "the success alert";
    // The stray camera must not have been added to the list on its way past.
    EXPECT_EQ(s.lastAddedDeviceIDs(), std::vector<std::string>{kMac});
}

}  // namespace
}  // namespace adding
