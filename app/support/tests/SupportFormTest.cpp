/*
 * Checks the rules of the form through plain function calls, without building a screen or opening
 * a connection: edit limits, validation, the country and consumer-type lookups, the request URL,
 * the reading of replies and the device behind a picked row. Most tests walk a table of cases
 * through one call and trace the case name, so a failure names its row. The fixture loads the
 * resources before each test, ahead of any comparison with localized text. Validation starts from
 * one complete form and damages a fresh copy of it for each case.
 */
#include "SupportForm.h"

#include "CountryTable.h"
#include "AppWidgets.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>

#include <set>
#include <string>

namespace {

using appsupport::ProblemEdit;
using platform::ui::TextRange;

class SupportFormTest : public ::testing::Test {
protected:
    void SetUp() override { appwidgets::loadResources(); }
};

// Field edits: the limits hold for typed and pasted text alike, and a line feed never enters.
TEST_F(SupportFormTest, FieldLimitsHoldForTypingAndPasting) {
    // `text` is what the field holds before the edit, `range` is the start and length of the part
    // being replaced, and `tag` selects the field whose limit applies.
    struct Case {
        const char* name;
        QString text;
        TextRange range;
        QString replacement;
        int tag;
        bool accepted;
    };
    // Both strings fill their field exactly, 50 for a name and 12 for a MAC, so one more character
    // must be refused while a swap or a deletion still fits.
    const QString fifty(50, QLatin1Char('n'));
    const QString twelve(12, QLatin1Char('A'));
    // The limit is measured on the text as it would be after the edit. Replacing one of 50
    // characters gives 50 - 1 + 1 = 50 and passes; pasting 11 after 40 gives 51 and is refused
    // whole, not cut to fit. A line feed or carriage return refuses even a three-character paste,
    // and so does a range outside the text: {2, 5} would end at 7 in a text of 3.
    const Case cases[] = {
        {"50th name character",
         QString(49, QLatin1Char('n')),
         {49, 0},
         QStringLiteral("x"),
         appsupport::kNameTag,
         true},
        {"51st name character", fifty, {50, 0}, QStringLiteral("x"), appsupport::kNameTag, false},
        {"replacing keeps the length", fifty, {10, 1}, QStringLiteral("y"), appsupport::kNameTag, true},
        {"paste past the name limit",
         QString(40, QLatin1Char('n')),
         {40, 0},
         QString(11, QLatin1Char('p')),
         appsupport::kNameTag,
         false},
        {"paste with a line feed past the limit",
         QString(40, QLatin1Char('n')),
         {40, 0},
         QStringLiteral("abc\ndefghijklmn"),
         appsupport::kNameTag,
         false},
        {"short paste with a line feed",
         QString(),
         {0, 0},
         QStringLiteral("a\nb"),
         appsupport::kOrganizationTag,
         false},
        {"carriage return", QString(), {0, 0}, QStringLiteral("a\rb"), appsupport::kVersionTag, false},
        {"12th MAC character", QString(11, QLatin1Char('A')), {11, 0}, QStringLiteral("B"), appsupport::kMACTag, true},
        {"13th MAC character", twelve, {12, 0}, QStringLiteral("B"), appsupport::kMACTag, false},
        {"20 model characters",
         QString(19, QLatin1Char('m')),
         {19, 0},
         QStringLiteral("m"),
         appsupport::kModelTag,
         true},
        {"21 model characters",
         QString(20, QLatin1Char('m')),
         {20, 0},
         QStringLiteral("m"),
         appsupport::kModelTag,
         false},
        {"deleting from a full field", twelve, {11, 1}, QString(), appsupport::kMACTag, true},
        {"range past the text", QStringLiteral("abc"), {2, 5}, QStringLiteral("x"), appsupport::kNameTag, false},
        {"negative range", QStringLiteral("abc"), {-1, 1}, QString(), appsupport::kNameTag, false},
        {"256 e-mail characters",
         QString(255, QLatin1Char('e')),
         {255, 0},
         QStringLiteral("e"),
         appsupport::kEmailTag,
         true},
        {"257 e-mail characters",
         QString(256, QLatin1Char('e')),
         {256, 0},
         QStringLiteral("e"),
         appsupport::kEmailTag,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appsupport::acceptsFieldEdit(c.text, c.range, c.replacement, appsupport::lengthLimitForTag(c.tag)),
                  c.accepted);
    }
    // The type and country are chosen from pickers rather than typed, so looking up their limit
    // yields none.
    EXPECT_FALSE(appsupport::lengthLimitForTag(appsupport::kTypeTag));
    EXPECT_FALSE(appsupport::lengthLimitForTag(appsupport::kCountryTag));
}

TEST_F(SupportFormTest, ProblemViewSendsOnReturnAndKeepsItsLimit) {
    // A replacement that is exactly one line feed is the Return key and means send. A line feed
    // inside a longer text is ordinary content, as the next check shows.
    EXPECT_EQ(appsupport::problemViewEdit(QStringLiteral("it broke"), {8, 0}, QStringLiteral("\n")), ProblemEdit::Send);
    EXPECT_EQ(appsupport::problemViewEdit(QString(), {0, 0}, QStringLiteral("line one\nline two")),
              ProblemEdit::Accept);
    // The last character that fits: 1022 + 1 = 1023 is accepted, while 1023 + 1 = 1024 just below
    // is refused.
    EXPECT_EQ(appsupport::problemViewEdit(QString(1022, QLatin1Char('p')), {1022, 0}, QStringLiteral("q")),
              ProblemEdit::Accept);
    EXPECT_EQ(appsupport::problemViewEdit(QString(1023, QLatin1Char('p')), {1023, 0}, QStringLiteral("q")),
              ProblemEdit::Refuse);
    // A pasted text with line breaks does not get past the limit.
    EXPECT_EQ(appsupport::problemViewEdit(QString(1000, QLatin1Char('p')), {1000, 0}, QString(30, QLatin1Char('\n'))),
              ProblemEdit::Refuse);
    // A full view must still allow deletion: 1023 - 5 + 0 = 1018.
    EXPECT_EQ(appsupport::problemViewEdit(QString(1023, QLatin1Char('p')), {0, 5}, QString()), ProblemEdit::Accept);
}

// A form that passes every check, so that a case which damages one field can fail for that reason
// alone. The type is held as its localized option text, not as the number that is sent.
appsupport::SupportForm completeForm() {
    appsupport::SupportForm form;
    form.name = QStringLiteral("Ada");
    form.email = QStringLiteral("ada@example.org");
    form.type = appwidgets::localized(QStringLiteral("Distributor"));
    form.organization = QStringLiteral("Works");
    form.country = QStringLiteral("Britain");
    form.model = QStringLiteral("FD8169");
    form.mac = QStringLiteral("0002D1000001");
    form.version = QStringLiteral("1.0");
    form.problem = QStringLiteral("No picture");
    return form;
}

// The ten checks, in order: each case breaks one field of a complete form.
TEST_F(SupportFormTest, ValidationTable) {
    // A field nobody has filled may hold its placeholder text instead of being empty, so
    // validation needs the localized placeholders to tell the two apart.
    const auto placeholders = appsupport::localizedPlaceholders();
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer. The placeholders are passed in because a capture is not possible.
        void (*breakForm)(appsupport::SupportForm&, const appsupport::SupportPlaceholders&);
        int tag;
        std::string key;
    };
    // A missing e-mail and a malformed one share a tag but differ in key, so the key has to be
    // compared too. "ada@example" is malformed for want of a dot after the @. The problem has two
    // rows because the placeholder and an empty text both count as missing.
    const Case cases[] = {
        {"no name", [](auto& f, auto&) { f.name.clear(); }, appsupport::kNameTag, "your_name_is_required"},
        {"no e-mail", [](auto& f, auto&) { f.email.clear(); }, appsupport::kEmailTag, "contact_email_is_required"},
        {"bad e-mail", [](auto& f, auto&) { f.email = QStringLiteral("ada@example"); }, appsupport::kEmailTag,
         "email_format_is_incorrect"},
        {"no type", [](auto& f, auto& p) { f.type = p.type; }, appsupport::kTypeTag, "type_of_consumers_is_required"},
        {"no organisation", [](auto& f, auto&) { f.organization.clear(); }, appsupport::kOrganizationTag,
         "your_organization_is_required"},
        {"no country", [](auto& f, auto& p) { f.country = p.country; }, appsupport::kCountryTag, "country_is_required"},
        {"no model", [](auto& f, auto&) { f.model.clear(); }, appsupport::kModelTag, "your_device_is_required"},
        {"no MAC", [](auto& f, auto&) { f.mac.clear(); }, appsupport::kMACTag, "mac_is_required"},
        {"no version", [](auto& f, auto&) { f.version.clear(); }, appsupport::kVersionTag,
         "firmware_version_is_required"},
        {"problem placeholder", [](auto& f, auto& p) { f.problem = p.problem; }, appsupport::kProblemTag,
         "problem_description_is_required"},
        {"empty problem", [](auto& f, auto&) { f.problem.clear(); }, appsupport::kProblemTag,
         "problem_description_is_required"},
    };
    // The undamaged form has to pass first; otherwise the failures below would not show which
    // change caused them.
    EXPECT_FALSE(appsupport::validateSupportForm(completeForm(), placeholders));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = completeForm();
        c.breakForm(form, placeholders);
        const auto failure = appsupport::validateSupportForm(form, placeholders);
        // An assertion rather than an expectation, because the next lines dereference the result.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->tag, c.tag);
        EXPECT_EQ(std::string(failure->key), c.key);
    }
    // The first failure wins: the type left unchosen with every later field empty names the type.
    auto form = completeForm();
    // Type, organisation and MAC are all wrong here. The type is checked before the other two, so
    // its tag is the one returned.
    form.type = placeholders.type;
    form.organization.clear();
    form.mac.clear();
    EXPECT_EQ(appsupport::validateSupportForm(form, placeholders)->tag, appsupport::kTypeTag);
    // A server's MAC "N\A" passes.
    form = completeForm();
    // This is the text the screen puts in the MAC field when a server is picked from the device
    // list, so validation has to count it as filled in.
    form.mac = appsupport::kNotAvailable;
    EXPECT_FALSE(appsupport::validateSupportForm(form, placeholders));
}

TEST_F(SupportFormTest, CountryTableHasUniqueCodesAndNames) {
    const auto& table = appsupport::countryTable();
    // Sets collapse duplicates, so two rows sharing a code or a name would leave a set smaller
    // than the number of rows.
    std::set<std::string_view> codes, names;
    for (const auto& c : table) {
        EXPECT_EQ(c.code.size(), 2u) << c.code;
        codes.insert(c.code);
        names.insert(c.name);
    }
    EXPECT_EQ(codes.size(), appsupport::kCountryCount);
    EXPECT_EQ(names.size(), appsupport::kCountryCount);
    for (const char* absent : {"BL", "BQ", "CW", "MF", "SS", "SX"})
        EXPECT_EQ(codes.count(absent), 0u) << absent;
    // The codes are not a current ISO 3166-1 list: AN and CS have been withdrawn from it, and KO
    // and OT are not assigned there. Swapping in such a list would break these lookups.
    const std::pair<const char*, const char*> named[] = {{"Britain", "GB"},
                                                         {"United States", "US"},
                                                         {"Taiwan", "TW"},
                                                         {"Netherlands Antilles", "AN"},
                                                         {"Serbia and Montenegro", "CS"},
                                                         {"Kosovo", "KO"},
                                                         {"Other", "OT"},
                                                         {"Côte d'Ivoire", "CI"}};
    // The names are read as UTF-8 because of "Côte d'Ivoire"; read as Latin-1, its accented letter
    // would become two characters and match no row.
    for (const auto& [name, code] : named)
        EXPECT_EQ(appsupport::countryCodeForName(QString::fromUtf8(name)), QString::fromLatin1(code)) << name;
    // The placeholder of the country field is not a country, so an unchosen field yields no code.
    EXPECT_FALSE(appsupport::countryCodeForName(appwidgets::localized(QStringLiteral("Country"))));

    const QStringList options = appsupport::countryOptions();
    ASSERT_EQ(options.size(), static_cast<qsizetype>(appsupport::kCountryCount));
    // Case-insensitive order: "Åland Islands" and "Afghanistan" come before "Albania".
    EXPECT_LT(options.indexOf(QStringLiteral("Afghanistan")), options.indexOf(QStringLiteral("Albania")));
    // The names agree up to "Brit", then "a" sorts before "i".
    EXPECT_LT(options.indexOf(QStringLiteral("Britain")), options.indexOf(QStringLiteral("British Virgin Islands")));
}

TEST_F(SupportFormTest, ConsumerTypesMapToTheirNumbers) {
    const QStringList options = appsupport::consumerTypeOptions();
    ASSERT_EQ(options.size(), 4);
    // There is no 3, so the number cannot be computed from the row: the third option maps to 4,
    // not to 3.
    const int numbers[] = {1, 2, 4, 5};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(appsupport::consumerTypeNumberForName(options[i]), numbers[i]);
    EXPECT_EQ(appsupport::consumerTypeNumberForName(appwidgets::localized(QStringLiteral("Distributor"))), 2);
    // The placeholder maps to no number, just as the country placeholder maps to no code.
    EXPECT_FALSE(appsupport::consumerTypeNumberForName(appwidgets::localized(QStringLiteral("type_of_consumers"))));
}

TEST_F(SupportFormTest, RequestURLEncodesEveryValueWhole) {
    appsupport::SupportRequest request;
    // The values below hold characters that mean something in a URL (+, @, &, =, # and ?), besides
    // a space, a line feed, a backslash and a non-ASCII letter. Each must arrive as part of its
    // value.
    request.email = QStringLiteral("a+b@example.org");
    request.name = QStringLiteral("Zoë & Co");
    request.consumerType = 2;
    request.organization = QStringLiteral("x=y");
    request.countryCode = QStringLiteral("GB");
    request.model = QStringLiteral("FD8169");
    request.mac = QStringLiteral("N\\A");
    request.version = QStringLiteral("1.0 #2");
    request.problem = QStringLiteral("line one\nline two?");
    // The base address ends in a slash, and the path must still come out as /ts.aspx with a single
    // one.
    const QUrl url = appsupport::supportRequestURL(QStringLiteral("https://127.0.0.1:8444/"), request);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.path(), QStringLiteral("/ts.aspx"));
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    // The encoded form is checked because decoding would hide the difference. The plus must be
    // %2B, since form decoders read a bare plus as a space; the space is %20, and "ë" becomes its
    // two UTF-8 bytes, %C3%AB.
    const QString encoded = QString::fromLatin1(url.toEncoded());
    EXPECT_TRUE(
        encoded.contains(QStringLiteral("ema=a%2Bb%40example.org&fir=Zo%C3%AB%20%26%20Co&bus=2&com=x%3Dy&cou=GB")))
        << encoded.toStdString();
    EXPECT_TRUE(encoded.endsWith(QStringLiteral("&callback=JSON"))) << encoded.toStdString();
    const QUrlQuery query(url);
    // Comparing the ordered list checks names and order together. A bare & in "Zoë & Co" would add
    // an item, and a bare # in "1.0 #2" would end the query before `pro`.
    const QStringList keys = {"ema", "fir", "bus", "com", "cou", "mod", "mac", "fsv", "pro", "callback"};
    QStringList seen;
    for (const auto& item : query.queryItems())
        seen << item.first;
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("pro"), QUrl::FullyDecoded), request.problem);
}

TEST_F(SupportFormTest, RepliesAreUnwrappedBeforeReading) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        appsupport::SupportReply reply;
    };
    // The payload sits between "JSON(" and ")". Five bytes leave no room for the closing bracket,
    // and six leave an empty payload, which is not JSON. The status outranks the body: a 500 is an
    // HTTP error even around a success text, while 201 passes like 200. An object without a result
    // counts as refused, but an array is unreadable.
    const Case cases[] = {
        {"success", 200, R"(JSON({"Result":"Success"}))", appsupport::SupportReply::Sent},
        {"failure", 200, R"(JSON({"Result":"Failure","Output":"x"}))", appsupport::SupportReply::Refused},
        {"no result", 200, R"(JSON({}))", appsupport::SupportReply::Refused},
        {"empty", 200, "", appsupport::SupportReply::Unreadable},
        {"five bytes", 200, "JSON(", appsupport::SupportReply::Unreadable},
        {"six bytes", 200, "JSON()", appsupport::SupportReply::Unreadable},
        {"not JSON", 200, "JSON(this is not json)", appsupport::SupportReply::Unreadable},
        {"an array", 200, R"(JSON(["Success"]))", appsupport::SupportReply::Unreadable},
        {"unwrapped JSON", 200, R"({"Result":"Success"})", appsupport::SupportReply::Unreadable},
        {"server error", 500, R"(JSON({"Result":"Success"}))", appsupport::SupportReply::HTTPError},
        {"no answer", 0, "", appsupport::SupportReply::HTTPError},
        {"created", 201, R"(JSON({"Result":"Success"}))", appsupport::SupportReply::Sent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appsupport::readSupportReply(c.status, c.body), c.reply);
    }
}

TEST_F(SupportFormTest, PickedRowOutsideTheListNamesNoDevice) {
    appsupport::DeviceOptions devices;
    // The map is keyed by device ID and holds the option text; the list holds the same text in row
    // order. Both are filled so that row 0 can be traced back to its ID.
    devices.byDeviceID[QStringLiteral("0002D1000001")] = QStringLiteral("Door+0002D1000001");
    devices.options << QStringLiteral("Door+0002D1000001");
    EXPECT_EQ(appsupport::deviceIDForPickedRow(devices, 0), QStringLiteral("0002D1000001"));
    EXPECT_FALSE(appsupport::deviceIDForPickedRow(devices, -1));
    EXPECT_FALSE(appsupport::deviceIDForPickedRow(devices, 1));
    // With an empty list even row 0 is out of range, so pressing Done there must not name a
    // device.
    EXPECT_FALSE(appsupport::deviceIDForPickedRow(appsupport::DeviceOptions{}, -1));
    EXPECT_FALSE(appsupport::deviceIDForPickedRow(appsupport::DeviceOptions{}, 0));
}

}  // namespace

int main(int argc, char** argv) {
    // An application object without a GUI is enough, since no test here creates a widget.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, which is non-zero when a test fails.
    return RUN_ALL_TESTS();
}
