/*
 * Decides what the account screens accept and how a camera list changes the layout groups, using
 * only the values passed in. The validators build on one another, reset inside sign-in inside
 * sign-up, so the first failing check is the one reported. The group and tile functions return new
 * lists and leave their inputs alone.
 */
#include "SignInLogic.h"

#include "StringCategories.h"

#include <algorithm>

namespace appsignin {

namespace {

// The length is compared with what remains after the location, so two large values are not added
// and cannot overflow.
bool rangeWithin(const QString& text, platform::ui::TextRange range) {
    return range.location >= 0 && range.length >= 0 && range.location <= text.size() &&
           range.length <= text.size() - range.location;
}

bool validPasswordLength(const QString& password) {
    return password.size() >= kPasswordMinLength && password.size() <= kPasswordMaxLength;
}

// Compares code units instead of asking QChar, whose letter and digit tests also accept "é" and
// full-width digits.
bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

std::optional<InputFailure> validateReset(const QString& username) {
    if (username.isEmpty() || !appcore::Validation::isValidEmail(username.toStdString()))
        return InputFailure{Field::Username, "email_format_is_incorrect"};
    return std::nullopt;
}

std::optional<InputFailure> validateSignIn(const QString& username, const QString& password) {
    if (auto failure = validateReset(username))
        return failure;
    if (!validPasswordLength(password))
        return InputFailure{Field::Password, "limit_your_password_length_within_8_16_letters"};
    return std::nullopt;
}

std::optional<InputFailure> validateSignup(const QString& username, const QString& password,
                                           const QString& confirmation) {
    if (auto failure = validateSignIn(username, password))
        return failure;
    if (password != confirmation)
        return InputFailure{Field::PasswordAndConfirmation, "passwords_do_not_match"};
    return std::nullopt;
}

bool acceptsPasswordEdit(const QString& text, platform::ui::TextRange range, const QString& replacement) {
    if (!rangeWithin(text, range))
        return false;
    // A deletion skips the length limit, so text that is already too long can still be shortened.
    if (replacement.isEmpty())
        return true;
    if (!std::all_of(replacement.begin(), replacement.end(), isAsciiLetterOrDigit))
        return false;
    // Ten characters with nothing selected plus a paste of seven makes 17 and is refused; one of
    // 16 replaced by one stays at 16.
    return text.size() - range.length + replacement.size() <= kPasswordMaxLength;
}

std::vector<std::string> orderedGroups(const std::vector<std::string>& stored, const std::set<std::string>& servers,
                                       bool hasCloudCameras) {
    std::vector<std::string> order = stored;
    if (order.empty()) {
        order.assign(servers.begin(), servers.end());
        if (hasCloudCameras)
            order.emplace_back(kSingleCameraGroup);
        return order;
    }
    auto contains = [&](const std::string& key) { return std::find(order.begin(), order.end(), key) != order.end(); };
    // Valid only while order is not empty, since it reads front(); the callers test for that
    // first. Favourites count only in first place.
    auto insertionPoint = [&] { return order.front() == kFavoriteGroup ? order.begin() + 1 : order.begin(); };
    if (!hasCloudCameras)
        std::erase(order, std::string(kSingleCameraGroup));
    else if (!contains(kSingleCameraGroup))
        order.insert(order.empty() ? order.begin() : insertionPoint(), kSingleCameraGroup);
    // The two special groups are exempt because they are not in the server set.
    std::erase_if(order, [&](const std::string& key) {
        return key != kSingleCameraGroup && key != kFavoriteGroup && servers.count(key) == 0;
    });
    // Each new server goes in at the same point, so later ones end up before earlier ones: S1 and
    // S2 after the favourites become S2, S1.
    for (const auto& server : servers)
        if (!contains(server))
            order.insert(order.empty() ? order.begin() : insertionPoint(), server);
    return order;
}

TileChanges tileChanges(const std::set<std::string>& cloudCameras, const std::set<std::string>& tileDevices) {
    TileChanges changes;
    // set_difference needs sorted input, which std::set provides; both results come out sorted
    // too.
    std::set_difference(cloudCameras.begin(), cloudCameras.end(), tileDevices.begin(), tileDevices.end(),
                        std::back_inserter(changes.add));
    std::set_difference(tileDevices.begin(), tileDevices.end(), cloudCameras.begin(), cloudCameras.end(),
                        std::back_inserter(changes.remove));
    return changes;
}

}  // namespace appsignin
