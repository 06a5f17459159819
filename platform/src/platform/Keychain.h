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
};

} // namespace platform
