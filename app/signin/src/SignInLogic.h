// The sign-in, sign-up and password-reset screens without their widgets: input checks, the
// password filter, and what a camera list from the portal makes of the layout groups. The
// screens only move texts and results between these and their widgets.
#pragma once

#include "platform/ui/TextInput.h"

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace appsignin {

inline constexpr int kPasswordMinLength = 8;
inline constexpr int kPasswordMaxLength = 16;

// Which field a failed check highlights.
enum class Field { Username, Password, PasswordAndConfirmation };

struct InputFailure {
    Field field;
    const char* key;  // the banner's message key
};

// Sign-in (and, without a password, reset): the address, then the password's length.
std::optional<InputFailure> validateSignIn(const QString& username, const QString& password);
std::optional<InputFailure> validateReset(const QString& username);
// Sign-up: as sign-in, then the confirmation must equal the password exactly.
std::optional<InputFailure> validateSignup(const QString& username, const QString& password,
                                           const QString& confirmation);

// The password fields take an edit only when the range lies within the text, the replacement
// holds nothing but ASCII letters and digits (a paste with a blank is refused as a whole), and
// the result has at most 16 characters. A deletion is always taken.
bool acceptsPasswordEdit(const QString& text, platform::ui::TextRange range, const QString& replacement);

inline constexpr const char* kFavoriteGroup = "FavoriteGroup";
inline constexpr const char* kSingleCameraGroup = "SingleCameraGroup";

// The stored order of the layout groups after a camera list: single cameras kept, added or
// removed as there are cloud cameras, servers no longer listed dropped and new ones put in
// after the favourites (or first). A missing or empty order becomes the servers, then the
// single-camera group when there are cameras.
std::vector<std::string> orderedGroups(const std::vector<std::string>& stored, const std::set<std::string>& servers,
                                       bool hasCloudCameras);

// The single-camera tiles to add and to remove so that the group holds exactly the cloud cameras.
struct TileChanges {
    std::vector<std::string> add;
    std::vector<std::string> remove;
};
TileChanges tileChanges(const std::set<std::string>& cloudCameras, const std::set<std::string>& tileDevices);

}  // namespace appsignin
