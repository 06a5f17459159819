// A throw-away home for tests of code that keeps files for the user: a temporary folder that
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_PICTURES_DIR point into, with the keychain forced onto
// its file store. The variables are restored and the folder removed when it goes.
#pragma once

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace platformtest {

class TempHome {
public:
    TempHome() : dir_("platform-test"), root_(dir_.path()) {
        set("HOME", (root_ / "home").string());
        set("XDG_CONFIG_HOME", (root_ / "config").string());
        set("XDG_DATA_HOME", (root_ / "data").string());
        set("XDG_PICTURES_DIR", (root_ / "pictures").string());
        set("ORVISTO_KEYCHAIN", "file");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        for (const auto& [name, old] : saved_) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // The folder goes with dir_.
    }

    const std::filesystem::path& root() const { return root_; }

    // Sets (or with nullopt unsets) a variable for the life of this home.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    testsupport::TempDir dir_;
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace platformtest
