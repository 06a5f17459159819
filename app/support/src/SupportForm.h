// The technical-support form without its widgets: the fields' length limits and input filter,
// the validation order, the request's URL and the reading of the service's wrapped JSON reply.
// The screen (TechSupportViewController) only moves texts between these and its fields.
#pragma once

#include "platform/ui/TextInput.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <optional>

namespace appsupport {

// Field tags as the interface file numbers the fields.
enum FieldTag : int {
    kNameTag = 1,
    kEmailTag = 2,
    kTypeTag = 3,
    kOrganizationTag = 4,
    kCountryTag = 5,
    kModelTag = 6,
    kMACTag = 7,
    kVersionTag = 8,
};
// The problem description is not a tagged field; validation names it with this value.
inline constexpr int kProblemTag = 100;

// A field's text must stay shorter than its limit (in UTF-16 units, as the fields count).
inline constexpr int kNameLimit = 51;
inline constexpr int kEmailLimit = 257;
inline constexpr int kOrganizationLimit = 257;
inline constexpr int kModelLimit = 21;
inline constexpr int kMACLimit = 13;
inline constexpr int kVersionLimit = 257;
inline constexpr int kProblemLimit = 1024;

// The limit of a tagged field; none for the two picker fields and unknown tags.
std::optional<int> lengthLimitForTag(int tag);

// Whether a one-line field takes an edit: the range must lie within the text, the replacement
// may hold no line break (a paste of several lines never enters a one-line field), and the
// result must stay under the limit, whether typed or pasted. A deletion is always taken.
bool acceptsFieldEdit(const QString& text, platform::ui::TextRange range, const QString& replacement,
                      std::optional<int> limit);

// What the problem view does with an edit.
enum class ProblemEdit {
    Accept,
    Refuse,
    Send,  // the replacement is a single line feed: the keyboard closes and the form is sent
};
// The problem text keeps line breaks of a paste, but its limit holds for every edit.
ProblemEdit problemViewEdit(const QString& text, platform::ui::TextRange range, const QString& replacement);

struct SupportForm {
    QString name;
    QString email;
    QString type;  // the shown consumer type, or the placeholder
    QString organization;
    QString country;  // the shown country, or the placeholder
    QString model;
    QString mac;
    QString version;
    QString problem;  // the text, or the placeholder
};

// The placeholders the form starts with (localised), which count as "nothing chosen".
struct SupportPlaceholders {
    QString type;
    QString country;
    QString problem;
};
SupportPlaceholders localizedPlaceholders();

struct ValidationFailure {
    int tag;          // the field to highlight (kProblemTag for the problem view)
    const char* key;  // the message key of the banner
    friend bool operator==(const ValidationFailure& a, const ValidationFailure& b) {
        return a.tag == b.tag && QString::fromLatin1(a.key) == QString::fromLatin1(b.key);
    }
};
// The first check the form fails, in the screen's order; none when the form is complete.
std::optional<ValidationFailure> validateSupportForm(const SupportForm& form, const SupportPlaceholders& placeholders);

// The query of a request: each value percent-encoded in full (UTF-8), so that "+", "&", "="
// and line breaks in a text reach the service as typed. Keys in the service's order: ema, fir,
// bus, com, cou, mod, mac, fsv, pro, callback (always "JSON").
struct SupportRequest {
    QString email;
    QString name;
    int consumerType = 0;
    QString organization;
    QString countryCode;
    QString model;
    QString mac;
    QString version;
    QString problem;
};
// The request's URL: <base>/ts.aspx?<query>; base is scheme, host and port, a trailing "/" allowed.
QUrl supportRequestURL(const QString& base, const SupportRequest& request);
// The request of a valid form; none when the type or the country names nothing in the tables.
std::optional<SupportRequest> requestForForm(const SupportForm& form);

enum class SupportReply {
    Sent,        // "Result" is "Success"
    Refused,     // readable JSON whose "Result" is anything else
    Unreadable,  // shorter than six bytes, not JSON after unwrapping, or not an object
    HTTPError,   // a status outside 200..299 or no answer
};
// Reads a reply "<callback>(<JSON>)": the first five characters and the last are dropped.
SupportReply readSupportReply(int httpStatus, const QByteArray& body);

// The device list of the form: device ID -> "name+ID", and the options ("name+ID") in ascending
// order. Cameras need a name and a model, MAC and version other than "Unknown"; servers a name,
// model and version, none "Unknown".
struct DeviceOptions {
    std::map<QString, QString> byDeviceID;
    QStringList options;
};
DeviceOptions deviceOptionsFromStores();

// The device fields a picked device fills; "N\A" for what its records do not give.
struct DeviceFields {
    QString model;
    QString mac;
    QString version;
};
inline const QString kNotAvailable = QStringLiteral("N\\A");
DeviceFields deviceFieldsForDeviceID(const QString& deviceID);
// The device ID of a picked row; none for a row outside the options (-1 from an empty list).
std::optional<QString> deviceIDForPickedRow(const DeviceOptions& devices, long row);

}  // namespace appsupport
