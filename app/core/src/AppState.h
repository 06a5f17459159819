// The shared per-process state of the application: the current user, the in-memory device
// collections, the register server of device rolling, the at-rest pass phrase and the small
// values of the streaming screens. One instance per process (AppState::shared()); the
// application delegate owns and exposes it, and every screen and store reaches it from there.
#pragma once

#include "platform/Value.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace appcore {

class AppState {
public:
    // The user of the per-user files until someone signs in.
    static constexpr const char* kDefaultUser = "Orvisto";
    // Where the at-rest pass phrase is kept: service Paths::bundleIdentifier() + this suffix,
    // account kPassPhraseAccount.
    static constexpr const char* kPassPhraseServiceSuffix = ".at-rest";
    static constexpr const char* kPassPhraseAccount = "encryptKey";

    // The process's one state.
    static AppState& shared();

    // A fresh state with the initial values (the process uses shared(); tests may make their own).
    AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The signed-in portal user name ("Orvisto" until someone signs in). Safe from any thread.
    std::string currentUser() const;
    void setCurrentUser(std::string user);
    // The per-user name of a collection: the current user with ASCII letters lower-cased, "+",
    // and the collection name. Bytes outside ASCII are kept as they are.
    std::string perUserName(std::string_view collection) const;
    static std::string lowercaseAscii(std::string_view text);

    // The three in-memory collections, created empty and never replaced:
    //  - cameraInfoCollection: device ID -> CameraInfo (a camera) or a Dictionary from channel
    //    key (the channel's MAC) to CameraInfo (the channels of a video server);
    //  - authCollection: device ID -> Dictionary with "Username" and "Password";
    //  - rollingInfoCollection: device ID -> the record of its last successful rolling.
    // They are not thread-safe by themselves: every reader and writer, on any thread, holds
    // collectionsLock() (the with... functions take it for the length of the call). The lock is
    // recursive, so a caller holding it may call them.
    std::recursive_mutex& collectionsLock() const { return collectionsLock_; }
    template <class F>
    decltype(auto) withCameraInfoCollection(F&& fn) {
        std::lock_guard lock(collectionsLock_);
        return std::forward<F>(fn)(cameraInfoCollection_);
    }
    template <class F>
    decltype(auto) withAuthCollection(F&& fn) {
        std::lock_guard lock(collectionsLock_);
        return std::forward<F>(fn)(authCollection_);
    }
    template <class F>
    decltype(auto) withRollingInfoCollection(F&& fn) {
        std::lock_guard lock(collectionsLock_);
        return std::forward<F>(fn)(rollingInfoCollection_);
    }
    // All three at once, for a writer that updates more than one in one step.
    template <class F>
    decltype(auto) withCollections(F&& fn) {
        std::lock_guard lock(collectionsLock_);
        return std::forward<F>(fn)(cameraInfoCollection_, authCollection_, rollingInfoCollection_);
    }

    // The register server of device rolling: none until the debug settings set one; not kept
    // across runs.
    std::optional<std::string> registerServerIP() const;
    void setRegisterServerIP(std::optional<std::string> ip);
    std::int32_t registerServerPort() const { return registerServerPort_.load(); }
    void setRegisterServerPort(std::int32_t port) { registerServerPort_.store(port); }

    // The pass phrase of the at-rest file encryption; empty until loadEncryptKey() succeeds (or a
    // test sets one). The file store refuses encrypted files while it is empty.
    std::string encryptKey() const;
    void setEncryptKey(std::string key);

    enum class EncryptKeyStatus {
        Read,     // the pass phrase of an earlier run was read back
        Created,  // first run: a new pass phrase was made and kept in the keychain
        Failed,   // the keychain failed (or holds an empty item); encryptKey stays empty
    };
    // Launch: reads the pass phrase from the keychain, or on the first run makes a random one
    // (seven ASCII letters, then eight digits) and keeps it there, so files written in one run
    // are readable in every later run. When the keychain fails, no new pass phrase is made
    // (the files already encrypted would be lost to it): the caller decides what to do.
    EncryptKeyStatus loadEncryptKey();
    // A new random pass phrase of the form above, from the system's CSPRNG; nothing when the
    // generator fails.
    static std::optional<std::string> makePassPhrase();
    // True for seven ASCII letters followed by eight ASCII digits.
    static bool isPassPhraseForm(std::string_view text);

    // Inactivity counter of the streaming screens.
    std::int32_t idleSeconds() const { return idleSeconds_.load(); }
    void setIdleSeconds(std::int32_t seconds) { idleSeconds_.store(seconds); }

    // The shutter click's sound identifier; 0 until launch loads it.
    std::uint32_t tickSound() const { return tickSound_.load(); }
    void setTickSound(std::uint32_t sound) { tickSound_.store(sound); }

private:
    std::mutex loadKeyLock_;         // one loadEncryptKey at a time
    mutable std::mutex valuesLock_;  // currentUser_, registerServerIP_, encryptKey_
    std::string currentUser_ = kDefaultUser;
    std::optional<std::string> registerServerIP_;
    std::string encryptKey_;

    mutable std::recursive_mutex collectionsLock_;
    platform::Dictionary cameraInfoCollection_;
    platform::Dictionary authCollection_;
    platform::Dictionary rollingInfoCollection_;

    std::atomic<std::int32_t> registerServerPort_{0};
    std::atomic<std::int32_t> idleSeconds_{0};
    std::atomic<std::uint32_t> tickSound_{0};
};

}  // namespace appcore
