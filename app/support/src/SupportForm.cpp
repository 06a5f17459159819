/*
 * Turns the texts of the support form into a checked request and reads back the answer, with no
 * widget involved. Edits are filtered while the user types; a complete form goes through
 * validateSupportForm, then requestForForm, which swaps the shown type and country for their
 * codes, then supportRequestURL. readSupportReply sorts what comes back into four outcomes. The
 * device functions are a second path: deviceOptionsFromStores builds the list,
 * deviceIDForPickedRow turns a row of that same list into an ID, and deviceFieldsForDeviceID looks
 * up its texts. The functions share no state, so a caller must keep the DeviceOptions its picker
 * was built from.
 */
#include "SupportForm.h"

#include "CameraDataManager.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "CountryTable.h"
#include "ServerDataManager.h"
#include "StringCategories.h"
#include "AppWidgets.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace appsupport {

namespace {

// The last test subtracts instead of adding location and length, so a huge length cannot overflow.
// It relies on the tests before it: location is already known to lie within the text.
bool rangeWithin(const QString& text, platform::ui::TextRange range) {
    return range.location >= 0 && range.length >= 0 && range.location <= text.size() &&
           range.length <= text.size() - range.location;
}

// Needs a range that passed rangeWithin; otherwise the count means nothing.
qsizetype resultLength(const QString& text, platform::ui::TextRange range, const QString& replacement) {
    return text.size() - range.length + replacement.size();
}

// Besides \n and \r this catches the Unicode line separator (U+2028) and paragraph separator
// (U+2029), which pasted text can carry.
bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0x2028)) ||
           text.contains(QChar(0x2029));
}

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

std::string std8(const QString& text) { return text.toStdString(); }

// An empty string still counts as known; only a missing value or the exact word "Unknown" does
// not.
bool known(const std::optional<std::string>& value) { return value && *value != "Unknown"; }

}  // namespace

std::optional<int> lengthLimitForTag(int tag) {
    switch (tag) {
    case kNameTag:
        return kNameLimit;
    case kEmailTag:
        return kEmailLimit;
    case kOrganizationTag:
        return kOrganizationLimit;
    case kModelTag:
        return kModelLimit;
    case kMACTag:
        return kMACLimit;
    case kVersionTag:
        return kVersionLimit;
    default:
        return std::nullopt;
    }
}

bool acceptsFieldEdit(const QString& text, platform::ui::TextRange range, const QString& replacement,
                      std::optional<int> limit) {
    if (!rangeWithin(text, range))
        return false;
    // Deletions skip the limit, so a text that is already too long can still be shortened.
    if (replacement.isEmpty())
        return true;
    if (holdsLineBreak(replacement))
        return false;
    // Strictly less: with the MAC limit of 13, twelve characters fit. Typing one more gives 13 and
    // is refused, while replacing one selected character gives 12 - 1 + 1 = 12 and is taken.
    return !limit || resultLength(text, range, replacement) < *limit;
}

ProblemEdit problemViewEdit(const QString& text, platform::ui::TextRange range, const QString& replacement) {
    // Tested before the range and the limit, so Return sends even when the text is full. Only a
    // lone line feed counts; a paste such as "a\nb" is an ordinary edit.
    if (replacement == QStringLiteral("\n"))
        return ProblemEdit::Send;
    if (!rangeWithin(text, range))
        return ProblemEdit::Refuse;
    if (replacement.isEmpty())
        return ProblemEdit::Accept;
    // An edit is taken whole or not at all: with 1020 units present, a paste of 3 gives 1023 and
    // enters, a paste of 4 is refused rather than cut.
    return resultLength(text, range, replacement) < kProblemLimit ? ProblemEdit::Accept : ProblemEdit::Refuse;
}

// The keys must stay the ones the screen fills its fields with, because validation recognises an
// untouched field by comparing texts.
SupportPlaceholders localizedPlaceholders() {
    return {localized("type_of_consumers"), localized("Country"), localized("problem_description")};
}

// The checks run in tag order with the problem last, so the user is led down the form one failure
// at a time. An empty e-mail is tested before its format to get its own message.
std::optional<ValidationFailure> validateSupportForm(const SupportForm& form, const SupportPlaceholders& placeholders) {
    if (form.name.isEmpty())
        return ValidationFailure{kNameTag, "your_name_is_required"};
    if (form.email.isEmpty())
        return ValidationFailure{kEmailTag, "contact_email_is_required"};
    if (!appcore::Validation::isValidEmail(std8(form.email)))
        return ValidationFailure{kEmailTag, "email_format_is_incorrect"};
    if (form.type == placeholders.type)
        return ValidationFailure{kTypeTag, "type_of_consumers_is_required"};
    if (form.organization.isEmpty())
        return ValidationFailure{kOrganizationTag, "your_organization_is_required"};
    if (form.country == placeholders.country)
        return ValidationFailure{kCountryTag, "country_is_required"};
    if (form.model.isEmpty())
        return ValidationFailure{kModelTag, "your_device_is_required"};
    if (form.mac.isEmpty())
        return ValidationFailure{kMACTag, "mac_is_required"};
    if (form.version.isEmpty())
        return ValidationFailure{kVersionTag, "firmware_version_is_required"};
    // Both forms of "nothing written" count, since the view holds the placeholder as real text
    // while it is idle.
    if (form.problem.isEmpty() || form.problem == placeholders.problem)
        return ValidationFailure{kProblemTag, "problem_description_is_required"};
    return std::nullopt;
}

QUrl supportRequestURL(const QString& base, const SupportRequest& request) {
    const std::pair<const char*, QString> items[] = {
        {"ema", request.email},
        {"fir", request.name},
        {"bus", QString::number(request.consumerType)},
        {"com", request.organization},
        {"cou", request.countryCode},
        {"mod", request.model},
        {"mac", request.mac},
        {"fsv", request.version},
        {"pro", request.problem},
        {"callback", QStringLiteral("JSON")},
    };
    QByteArray query;
    for (const auto& [key, value] : items) {
        // Empty only before the first item, so the separator goes between pairs and never in
        // front: ema=...&fir=...
        if (!query.isEmpty())
            query += '&';
        query += key;
        query += '=';
        // Encoding happens here, once per value: "a+b" becomes "a%2Bb". The URL must then be built
        // with fromEncoded, which takes the escapes as they stand.
        query += QUrl::toPercentEncoding(value);
    }
    QString root = base;
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return QUrl::fromEncoded(root.toUtf8() + "/ts.aspx?" + query, QUrl::StrictMode);
}

std::optional<SupportRequest> requestForForm(const SupportForm& form) {
    const auto type = consumerTypeNumberForName(form.type);
    const auto country = countryCodeForName(form.country);
    if (!type || !country)
        return std::nullopt;
    // The values are matched to the members of SupportRequest by position; most are QString, so a
    // swapped pair would compile unnoticed.
    return SupportRequest{form.email, form.name, *type,        form.organization, *country,
                          form.model, form.mac,  form.version, form.problem};
}

SupportReply readSupportReply(int httpStatus, const QByteArray& body) {
    if (httpStatus < 200 || httpStatus > 299)
        return SupportReply::HTTPError;
    // Five leading characters and one trailing are cut below; a shorter body would give a negative
    // length, which mid() reads as "to the end".
    if (body.size() < 6)
        return SupportReply::Unreadable;
    QJsonParseError error{};
    // For JSON({"Result":"Success"}), 26 bytes, this takes 20 bytes from offset 5: the object
    // without its wrapper. The callback name is not compared.
    const QJsonDocument document = QJsonDocument::fromJson(body.mid(5, body.size() - 6), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return SupportReply::Unreadable;
    // A missing or non-string "Result" reads as an empty string and so ends as Refused. The
    // comparison is case-sensitive.
    return document.object().value(QStringLiteral("Result")).toString() == QStringLiteral("Success")
               ? SupportReply::Sent
               : SupportReply::Refused;
}

DeviceOptions deviceOptionsFromStores() {
    DeviceOptions devices;
    auto add = [&](const std::string& deviceID, const std::string& name) {
        const QString id = QString::fromStdString(deviceID);
        // Keyed by ID, so an ID met twice keeps one entry, the later one. The ID in the text keeps
        // devices of equal name apart.
        devices.byDeviceID[id] = QString::fromStdString(name) + QLatin1Char('+') + id;
    };
    for (const auto& deviceID :
         devices::ConnectionInfoManager::allDeviceIDsForDeviceType(devices::ConnectionInfo::kCamera)) {
        const auto name = devices::CameraDataManager::refNameForDeviceID(deviceID);
        if (name && !name->empty() && known(devices::CameraDataManager::modelForDeviceID(deviceID)) &&
            known(devices::CameraDataManager::MACForDeviceID(deviceID)) &&
            known(devices::CameraDataManager::versionForDeviceID(deviceID)))
            add(deviceID, *name);
    }
    for (const auto& deviceID :
         devices::ConnectionInfoManager::allDeviceIDsForDeviceType(devices::ConnectionInfo::kVideoServer)) {
        // Servers are not asked for a MAC, and deviceFieldsForDeviceID leaves theirs at
        // kNotAvailable.
        const auto name = devices::ServerDataManager::refNameForDeviceID(deviceID);
        if (name && !name->empty() && known(devices::ServerDataManager::modelForDeviceID(deviceID)) &&
            known(devices::ServerDataManager::versionForDeviceID(deviceID)))
            add(deviceID, *name);
    }
    for (const auto& [id, option] : devices.byDeviceID)
        devices.options.push_back(option);
    // The map runs in ID order but the picker shows names: "Zoo+A1" and "Attic+B1" leave the map
    // in that order and are swapped here.
    std::sort(devices.options.begin(), devices.options.end());
    return devices;
}

DeviceFields deviceFieldsForDeviceID(const QString& deviceID) {
    DeviceFields fields{kNotAvailable, kNotAvailable, kNotAvailable};
    const std::string id = std8(deviceID);
    const auto info = devices::ConnectionInfoManager::connectionInfoForDeviceID(id);
    if (!info)
        return fields;
    // A missing value leaves the "N\A" already in the field.
    auto set = [](QString& field, const std::optional<std::string>& value) {
        if (value)
            field = QString::fromStdString(*value);
    };
    if (info->deviceType == devices::ConnectionInfo::kCamera) {
        set(fields.model, devices::CameraDataManager::modelForDeviceID(id));
        set(fields.mac, devices::CameraDataManager::MACForDeviceID(id));
        set(fields.version, devices::CameraDataManager::versionForDeviceID(id));
    } else if (info->deviceType == devices::ConnectionInfo::kVideoServer) {
        set(fields.model, devices::ServerDataManager::modelForDeviceID(id));
        set(fields.version, devices::ServerDataManager::versionForDeviceID(id));
    }
    return fields;
}

std::optional<QString> deviceIDForPickedRow(const DeviceOptions& devices, long row) {
    if (row < 0 || row >= devices.options.size())
        return std::nullopt;
    const QString& option = devices.options.at(static_cast<qsizetype>(row));
    // The row counts in the sorted options, not in the map, so the ID is found through the
    // option's text.
    for (const auto& [id, text] : devices.byDeviceID)
        if (text == option)
            return id;
    return std::nullopt;
}

}  // namespace appsupport
