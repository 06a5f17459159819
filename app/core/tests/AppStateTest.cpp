#include "AppState.h"

#include "TempHome.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

namespace appcore {
namespace {

using platform::Dictionary;
using platform::Value;

platform::Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return platform::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- initial values and per-user names ----

TEST(AppStateValues, InitialValues) {
    AppState state;
    EXPECT_EQ(state.currentUser(), "Orvisto");
    EXPECT_EQ(state.perUserName("ConnectionInfoCollection"), "orvisto+ConnectionInfoCollection");
    EXPECT_FALSE(state.registerServerIP().has_value());
    EXPECT_EQ(state.registerServerPort(), 0);
    EXPECT_EQ(state.encryptKey(), "");
    EXPECT_EQ(state.idleSeconds(), 0);
    EXPECT_EQ(state.tickSound(), 0u);
    state.withCollections([](Dictionary& cameras, Dictionary& auth, Dictionary& rolling) {
        EXPECT_TRUE(cameras.empty());
        EXPECT_TRUE(auth.empty());
        EXPECT_TRUE(rolling.empty());
    });
}

TEST(AppStateValues, SharedIsOneInstance) {
    AppState& a = AppState::shared();
    AppState& b = AppState::shared();
    EXPECT_EQ(&a, &b);
    // A rolling result stored before anyone asks is found later: the collections exist from the start.
    a.withRollingInfoCollection([](Dictionary& rolling) { rolling.set("CAM1", Value(7)); });
    EXPECT_EQ(b.withRollingInfoCollection([](Dictionary& rolling) { return rolling["CAM1"]; }), Value(7));
}

TEST(AppStateValues, PerUserNamesFoldAsciiCaseOnly) {
    struct Case {
        const char* user;
        const char* expected;
    } cases[] = {
        {"Alice@Example.COM", "alice@example.com+CameraDataCollection"},
        {"alice@example.com", "alice@example.com+CameraDataCollection"},
        {"ZOE_9", "zoe_9+CameraDataCollection"},
        // Bytes outside ASCII are kept: "\xC3\x89" is E with an acute accent in UTF-8.
        {"\xC3\x89MILE", "\xC3\x89mile+CameraDataCollection"},
        {"", "+CameraDataCollection"},
    };
    AppState state;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        state.setCurrentUser(c.user);
        EXPECT_EQ(state.currentUser(), c.user);
        EXPECT_EQ(state.perUserName("CameraDataCollection"), c.expected);
    }
}

TEST(AppStateValues, RegisterServerAndSmallValues) {
    AppState state;
    state.setRegisterServerIP("192.0.2.10");
    state.setRegisterServerPort(8443);
    state.setIdleSeconds(12);
    state.setTickSound(4096);
    EXPECT_EQ(state.registerServerIP(), std::optional<std::string>("192.0.2.10"));
    EXPECT_EQ(state.registerServerPort(), 8443);
    EXPECT_EQ(state.idleSeconds(), 12);
    EXPECT_EQ(state.tickSound(), 4096u);
    state.setRegisterServerIP(std::nullopt);
    EXPECT_FALSE(state.registerServerIP().has_value());
}

// ---- the collections' lock ----

TEST(AppStateCollections, WritersOnSeveralThreadsLoseNothing) {
    AppState state;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "dev-" + std::to_string(t) + "-" + std::to_string(i);
                if (t % 2 == 0) {
                    // The rolling engine's shape: two collections in one step.
                    state.withCollections([&](Dictionary& cameras, Dictionary&, Dictionary& rolling) {
                        cameras.set(id, Value(i));
                        rolling.set(id, Value(i));
                    });
                } else {
                    std::lock_guard lock(state.collectionsLock());
                    state.withCameraInfoCollection([&](Dictionary& cameras) { cameras.set(id, Value(i)); });
                }
                // A reader in between.
                state.withCameraInfoCollection([](const Dictionary& cameras) { return cameras.size(); });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(state.withCameraInfoCollection([](Dictionary& cameras) { return cameras.size(); }),
              static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(state.withRollingInfoCollection([](Dictionary& rolling) { return rolling.size(); }),
              static_cast<std::size_t>(kThreads / 2 * kEach));
}

TEST(AppStateCollections, CurrentUserFromSeveralThreads) {
    AppState state;
    std::thread writer([&state] {
        for (int i = 0; i < 500; ++i)
            state.setCurrentUser(i % 2 ? "Someone.With.A.Longer.Name@example.com" : "Bo");
    });
    for (int i = 0; i < 500; ++i) {
        const std::string user = state.currentUser();
        EXPECT_TRUE(user == "Orvisto" || user == "Bo" || user == "Someone.With.A.Longer.Name@example.com") << user;
    }
    writer.join();
}

// ---- the at-rest pass phrase ----

TEST(AppStatePassPhrase, FormOfNewPassPhrases) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::optional<std::string> phrase = AppState::makePassPhrase();
        ASSERT_TRUE(phrase.has_value());
        EXPECT_TRUE(AppState::isPassPhraseForm(*phrase)) << *phrase;
        seen.insert(*phrase);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(AppStatePassPhrase, FormCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"abcdefG12345678", true},        {"ABCDEFG00000000", true},
        {"abcdef112345678", false},       {"abcdefgh1234567", false},
        {"abcdefg1234567", false},        {"abcdefg123456789", false},
        {"abcdefg1234567a", false},       {"", false},
        {"abcd\xC3\xA9g12345678", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(AppState::isPassPhraseForm(text), ok) << text;
}

TEST(AppStatePassPhrase, MadeOnceAndReadBackInLaterRuns) {
    platformtest::TempHome home;
    AppState first;
    EXPECT_EQ(first.loadEncryptKey(), AppState::EncryptKeyStatus::Created);
    const std::string phrase = first.encryptKey();
    EXPECT_TRUE(AppState::isPassPhraseForm(phrase)) << phrase;

    // It is in the keychain under the application's at-rest service.
    EXPECT_EQ(platform::Keychain::password(platform::Paths::bundleIdentifier() + ".at-rest", "encryptKey"),
              std::optional<std::string>(phrase));

    // Later runs read the same one back.
    for (int run = 0; run < 2; ++run) {
        AppState later;
        EXPECT_EQ(later.loadEncryptKey(), AppState::EncryptKeyStatus::Read);
        EXPECT_EQ(later.encryptKey(), phrase);
    }
}

TEST(AppStatePassPhrase, DamagedKeychainIsReportedAndNothingIsReplaced) {
    platformtest::TempHome home;
    AppState first;
    ASSERT_EQ(first.loadEncryptKey(), AppState::EncryptKeyStatus::Created);

    // Damage the keychain's file: one flipped byte in the middle.
    const std::filesystem::path file = platform::Paths::configDirectory() / "keychain.dat";
    platform::Bytes bytes = readBytes(file);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x40;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    AppState later;
    later.setEncryptKey("left over");
    EXPECT_EQ(later.loadEncryptKey(), AppState::EncryptKeyStatus::Failed);
    EXPECT_EQ(later.encryptKey(), "");
    // No new pass phrase was stored over the damaged one.
    EXPECT_EQ(readBytes(file), bytes);
}

TEST(AppStatePassPhrase, KeychainThatCannotStoreGivesNoPassPhrase) {
    platformtest::TempHome home;
    // The config folder cannot be made: its parent is a plain file.
    const std::filesystem::path blocker = home.root() / "not-a-folder";
    std::ofstream(blocker) << "x";
    home.set("XDG_CONFIG_HOME", blocker.string());

    AppState state;
    EXPECT_EQ(state.loadEncryptKey(), AppState::EncryptKeyStatus::Failed);
    EXPECT_EQ(state.encryptKey(), "");
}

}  // namespace
}  // namespace appcore
