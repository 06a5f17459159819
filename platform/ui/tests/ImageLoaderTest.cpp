/*
 * Loads pictures through an ImageLoader from an HTTP server in another process, then checks both
 * what the view shows and what the server was asked for. The server serves the whole suite, so its
 * growing output is read from an offset taken when a test starts. Most tests go through
 * loadAndWait, which pumps the queue until the completion has run. For the held addresses a test
 * waits for the REQUEST line, cancels, reuses or destroys something, and then calls releaseHeld so
 * that the late answer arrives before the checks.
 */
#include "platform/ui/ImageLoader.h"

#include "UITestSupport.h"

#include "platform/URLSession.h"
#include "platform/ui/Widgets.h"
#include "testpeers/PeerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::ui::ImageLoader;
using platform::ui::ImageView;

// One picture server for the suite; each test reads only the log lines written since it began.
class ImageLoaderTest : public uitest::UITest {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("picture_server.py")},
            testpeers::PeerOptions{.name = "picture_server.py"});
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        UITest::SetUp();
        // The server's output is never reset between tests, so this offset hides the lines of
        // earlier ones. It must be taken before the test sends its first request.
        logStart_ = server_->stdoutText().size();
        session_ = std::make_unique<platform::URLSession>(queue());
        loader_ = std::make_unique<ImageLoader>(*session_);
        placeholder_ = QImage(4, 4, QImage::Format_RGB32);
        placeholder_.fill(Qt::gray);
    }
    void TearDown() override {
        // Tear down in the reverse of the building order: the loader was built on the session, and
        // the session on the fixture's queue.
        loader_.reset();
        session_.reset();
        UITest::TearDown();
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    std::string log() const { return server_->stdoutText().substr(logStart_); }
    // The paths the server was asked for since the test began, in order.
    std::vector<std::string> requested() const {
        std::vector<std::string> paths;
        const std::string text = log();
        for (std::size_t at = text.find("REQUEST "); at != std::string::npos; at = text.find("REQUEST ", at + 1)) {
            // "REQUEST " is 8 characters long and the path runs to the next space, so "REQUEST
            // /picture/red.png auth=no" yields "/picture/red.png". A query string has no space in
            // it and stays part of the path.
            const std::size_t start = at + 8;
            paths.push_back(text.substr(start, text.find(' ', start) - start));
        }
        return paths;
    }
    bool logShows(const std::string& line) {
        // The line is written by another process and may not have come through yet, so the log is
        // read again on every try instead of once.
        return pumpUntil([&] { return log().find(line) != std::string::npos; });
    }

    // Lets every held request of the server answer, and waits until `path` has been answered
    // and the release's own answer has come back through the session.
    void releaseHeld(const std::string& path) {
        // The callback writes to this local by reference, which is why the function waits for it
        // before returning. The request goes through session_ and not through the loader, so the
        // helper also works after a test has destroyed loader_.
        bool released = false;
        platform::URLRequest release;
        release.url = url("/release");
        session_->send(release, [&](const platform::URLResponse&) { released = true; });
        // ASSERT macros need a function that returns void, and a failure here leaves only this
        // helper, not the test that called it.
        ASSERT_TRUE(logShows("ANSWERED " + path));
        ASSERT_TRUE(pumpUntil([&] { return released; }));
    }

    // The load's outcome once its completion has run.
    std::optional<bool> loadAndWait(ImageView& view, const std::string& first, const std::string& fallback = {}) {
        // Stays empty if the completion never runs. Comparing the returned optional with true or
        // false then fails, so a lost completion is not mistaken for a failed load.
        std::optional<bool> result;
        // Must be asked before load(): a picture held in memory goes straight into the view, and
        // the placeholder check below would then be wrong.
        const bool kept = !loader_->cachedImage(first).isNull();
        loader_->load(view, first, placeholder_, fallback, [&](bool loaded) { result = loaded; });
        if (!kept) {
            EXPECT_EQ(view.image(), placeholder_) << "the placeholder shows at once";
        }
        pumpUntil([&] { return result.has_value(); });
        return result;
    }

    // Looks at the top left pixel alone, which is enough for telling the server's test pictures
    // apart.
    static QColor colourOf(const ImageView& view) { return view.image().pixelColor(0, 0); }

    static inline std::unique_ptr<testpeers::PeerProcess> server_;
    std::size_t logStart_ = 0;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<ImageLoader> loader_;
    QImage placeholder_;
};

TEST_F(ImageLoaderTest, ShowsThePlaceholderThenThePicture) {
    ImageView view;
    EXPECT_EQ(loadAndWait(view, url("/picture/red.png")), true);
    EXPECT_EQ(view.image().size(), QSize(16, 12));
    EXPECT_EQ(colourOf(view), QColor(Qt::red));
    EXPECT_FALSE(loader_->isLoading(view));
    // No credentials and no cookies go out with a picture request.
    EXPECT_NE(log().find("REQUEST /picture/red.png auth=no cookie=no"), std::string::npos) << log();
}

TEST_F(ImageLoaderTest, TriesTheFallbackWhenTheFirstAddressGivesNoPicture) {
    ImageView view;
    // The first address does answer, but with no picture in it, so the loader has to judge the
    // body and not just the connection.
    EXPECT_EQ(loadAndWait(view, url("/cgi-bin/viewer/video.jpg?channel=0"), url("/picture/green.png")), true);
    EXPECT_EQ(colourOf(view), QColor(Qt::green));
    EXPECT_EQ(requested(), (std::vector<std::string>{"/cgi-bin/viewer/video.jpg?channel=0", "/picture/green.png"}));
}

TEST_F(ImageLoaderTest, KeepsThePlaceholderWhenNoAddressGivesAPicture) {
    struct Case {
        const char* name;
        std::string first;
        std::string fallback;
        std::vector<std::string> requests;
    };
    // Lives to the end of the test, so the port is there for the row that needs a refused
    // connection. That request never reaches the picture server, and so only its fallback appears
    // in the expected list.
    const testpeers::RefusingPort closed;
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.port()) + "/x.jpg";
    const std::vector<Case> cases = {
        {"404 without a fallback", url("/missing.jpg"), "", {"/missing.jpg"}},
        {"404 then 404", url("/missing.jpg"), url("/also-missing.jpg"), {"/missing.jpg", "/also-missing.jpg"}},
        {"a picture sent with 404", url("/refused/red.png"), "", {"/refused/red.png"}},
        {"a picture too large to decode", url("/huge.png"), "", {"/huge.png"}},
        {"a body that is no picture", url("/text"), "", {"/text"}},
        {"an empty body", url("/empty"), "", {"/empty"}},
        {"no picture then a body that is no picture", url("/missing.jpg"), url("/text"), {"/missing.jpg", "/text"}},
        {"a challenge is not answered", url("/protected"), "", {"/protected"}},
        {"nothing listens, then 404", refused, url("/missing.jpg"), {"/missing.jpg"}},
        {"an address that is no URL", "not a url", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the start of the log for each row, so requested() lists only the requests of the
        // current one.
        logStart_ = server_->stdoutText().size();
        ImageView view;
        EXPECT_EQ(loadAndWait(view, c.first, c.fallback), false);
        EXPECT_EQ(view.image(), placeholder_);
        EXPECT_EQ(requested(), c.requests);
        // A failed load must leave nothing in memory under its address, or a later load would be
        // answered without asking the server.
        EXPECT_TRUE(loader_->cachedImage(c.first).isNull());
    }
}

TEST_F(ImageLoaderTest, AsksAgainForAnAddressThatFailedBefore) {
    ImageView view;
    EXPECT_EQ(loadAndWait(view, url("/missing.jpg")), false);
    EXPECT_EQ(loadAndWait(view, url("/missing.jpg")), false);
    // Two equal entries show that the failure was not remembered: the second load asked the server
    // again.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/missing.jpg", "/missing.jpg"}));
}

TEST_F(ImageLoaderTest, ServesAPictureFromMemoryUntilTheCacheIsCleared) {
    ImageView first;
    EXPECT_EQ(loadAndWait(first, url("/picture/blue.png")), true);
    ASSERT_EQ(requested().size(), 1U);

    // A second view gets the kept picture at once, without a request.
    ImageView second;
    std::optional<bool> result;
    loader_->load(second, url("/picture/blue.png"), placeholder_, {}, [&](bool loaded) { result = loaded; });
    // Checked before the queue is pumped, so the picture must have been set inside load() itself.
    // The completion is allowed to come later, hence the wait that follows.
    EXPECT_EQ(colourOf(second), QColor(Qt::blue));
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(requested().size(), 1U);

    loader_->clearMemoryCache();
    EXPECT_TRUE(loader_->cachedImage(url("/picture/blue.png")).isNull());
    ImageView third;
    EXPECT_EQ(loadAndWait(third, url("/picture/blue.png")), true);
    EXPECT_EQ(colourOf(third), QColor(Qt::blue));
    EXPECT_EQ(requested().size(), 2U);
}

TEST_F(ImageLoaderTest, TheMemoryCacheForgetsTheLeastRecentlyUsedPictureFirst) {
    // Room for two of the server's 16 x 12 pictures, not three.
    ImageView view;
    ASSERT_EQ(loadAndWait(view, url("/picture/red.png")), true);
    // The cache holds only the red picture here, so its total is the cost of one picture and
    // serves as the unit for the limit.
    const std::int64_t one = loader_->memoryCacheBytes();
    ASSERT_GT(one, 0);
    loader_->setMemoryCacheLimit(2 * one);
    ASSERT_EQ(loadAndWait(view, url("/picture/green.png")), true);
    ASSERT_EQ(loadAndWait(view, url("/picture/red.png")), true);  // from memory: red is now the most recent
    // After the second use of red the order from oldest to newest is green, red. Blue would bring
    // the total to 3 * one against a limit of 2 * one, so green is dropped and red and blue stay.
    ASSERT_EQ(loadAndWait(view, url("/picture/blue.png")), true);
    EXPECT_EQ(loader_->memoryCacheBytes(), 2 * one);
    EXPECT_TRUE(loader_->cachedImage(url("/picture/green.png")).isNull());
    EXPECT_FALSE(loader_->cachedImage(url("/picture/red.png")).isNull());
    EXPECT_FALSE(loader_->cachedImage(url("/picture/blue.png")).isNull());
    // Red was loaded twice but appears once, which proves that its second load came from memory
    // and refreshed its place.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/picture/red.png", "/picture/green.png", "/picture/blue.png"}));

    // A forgotten picture is asked for again.
    ASSERT_EQ(loadAndWait(view, url("/picture/green.png")), true);
    EXPECT_EQ(requested().size(), 4U);
    // Lowering the limit takes effect at once and does not wait for the next picture to be stored.
    loader_->setMemoryCacheLimit(0);
    EXPECT_EQ(loader_->memoryCacheBytes(), 0);
}

TEST_F(ImageLoaderTest, ACancelledLoadNeverReachesTheView) {
    ImageView view;
    bool completed = false;
    // The fallback is given so that the test can also see that a cancel ends the whole chain and
    // not only the first request.
    loader_->load(view, url("/held/red.png"), placeholder_, url("/picture/green.png"), [&](bool) { completed = true; });
    // Waiting for the server to have the request makes sure that the cancel meets a load already
    // under way.
    ASSERT_TRUE(logShows("REQUEST /held/red.png"));
    EXPECT_TRUE(loader_->cancel(view));
    EXPECT_FALSE(loader_->isLoading(view));
    EXPECT_FALSE(loader_->cancel(view)) << "nothing runs any more";

    releaseHeld("/held/red.png");
    EXPECT_FALSE(completed);
    EXPECT_EQ(view.image(), placeholder_);
    EXPECT_EQ(log().find("/picture/green.png"), std::string::npos) << "no fallback after a cancel";
}

TEST_F(ImageLoaderTest, AReusedViewShowsOnlyItsNewPicture) {
    ImageView view;
    bool oldCompleted = false;
    loader_->load(view, url("/held/red.png"), placeholder_, {}, [&](bool) { oldCompleted = true; });
    ASSERT_TRUE(logShows("REQUEST /held/red.png"));

    // Starting a load on a busy view replaces the old one. The red answer is released only after
    // blue is showing, the order in which a stale answer could overwrite the new picture.
    EXPECT_EQ(loadAndWait(view, url("/picture/blue.png")), true);
    releaseHeld("/held/red.png");
    EXPECT_FALSE(oldCompleted);
    EXPECT_EQ(colourOf(view), QColor(Qt::blue));
}

TEST_F(ImageLoaderTest, AViewDestroyedDuringItsLoadIsLeftAlone) {
    auto view = std::make_unique<ImageView>();
    bool completed = false;
    loader_->load(*view, url("/held/green.png"), placeholder_, {}, [&](bool) { completed = true; });
    ASSERT_TRUE(logShows("REQUEST /held/green.png"));
    // Destroys the view while the server still holds the answer; the test does not call cancel
    // first.
    view.reset();

    releaseHeld("/held/green.png");
    EXPECT_FALSE(completed);
    // A new view, perhaps at the same address, starts clean.
    ImageView next;
    EXPECT_FALSE(loader_->isLoading(next));
    EXPECT_EQ(loadAndWait(next, url("/picture/red.png")), true);
}

TEST_F(ImageLoaderTest, ALoaderDestroyedDuringALoadWritesNothing) {
    ImageView view;
    bool completed = false;
    loader_->load(view, url("/held/blue.png"), placeholder_, {}, [&](bool) { completed = true; });
    ASSERT_TRUE(logShows("REQUEST /held/blue.png"));
    // The session stays alive, so the held answer still arrives, but for a loader that is gone.
    // The reset in TearDown then meets an empty pointer and does nothing.
    loader_.reset();

    releaseHeld("/held/blue.png");
    EXPECT_FALSE(completed);
    EXPECT_EQ(view.image(), placeholder_);
}

}  // namespace
