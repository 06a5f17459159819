// Secrets kept for the user: generic-password items identified by a service and an account.
// A Secret Service (the desktop keyring) holds them where one answers; otherwise they live in a
// file under the user's config folder that only the user can read.
#pragma once

#include <optional>
#include <string>

namespace platform {

class Keychain {
public:
    enum class Status { Ok, NotFound, Failed };

    // Stores (or replaces) the secret of service + account.
    static Status setPassword(const std::string& service, const std::string& account, const std::string& secret);
    // The secret, or nothing when there is no such item (status NotFound) or the store failed.
    static std::optional<std::string> password(const std::string& service, const std::string& account,
                                               Status* status = nullptr);
    // Removes the item; NotFound when there was none.
    static Status deletePassword(const std::string& service, const std::string& account);

    // Where the secrets live, as startUp() found it.
    enum class Backing {
        SecretService,  // the Secret Service answers and no keychain file holds items
        Moved,          // the Secret Service answers, and the items of the keychain file (written
                        // while none answered) were moved into it, each written and read back,
                        // after which the file and its key were removed
        FileKept,       // the Secret Service answers, but the file's items could not all be moved
                        // (a damaged or unreadable file, an item the Secret Service holds with
                        // another secret, a write or read-back that failed): the file stays and is
                        // read as before
        File,           // no Secret Service: the keychain file is in use, its key beside it
    };
    // For the start of the program, once: settles where the secrets live (see Backing) and says
    // so in one log line whenever the keychain file is involved. Never logs a secret.
    static Backing startUp();
};

}  // namespace platform
