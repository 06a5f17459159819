/*
 * Looks up display texts by key in a process-wide table filled from JSON files, and falls back to
 * a readable form of the key. loadTable() merges into what is there, so a later file overrides
 * equal keys of an earlier one. localized() warns once per missing key, until clear() empties both
 * the table and the record of warnings. fill() does not use the table; it puts arguments into a
 * printf-like format.
 */
#include "platform/ui/Strings.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace platform::ui::strings {

namespace {
// A static inside a function is built on first use, so the table is ready even for calls made
// during static initialisation.
QHash<QString, QString>& table() {
    static QHash<QString, QString> t;
    return t;
}
QSet<QString>& reported() {
    static QSet<QString> r;
    return r;
}
}  // namespace

bool loadTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "cannot read the string table" << path;
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    // Nothing has been inserted yet, so a failed load leaves the texts loaded earlier as they
    // were.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning().noquote() << "the string table" << path << "is not a JSON object:" << error.errorString();
        return false;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are skipped, and an earlier text under the same key stays.
        if (it.value().isString()) {
            table().insert(it.key(), it.value().toString());
        }
    }
    return true;
}

void clear() {
    table().clear();
    reported().clear();
}

bool hasKey(const QString& key) { return table().contains(key); }

QString readableKey(const QString& key) {
    // Words are cut at underscores and where a lower-case letter meets a capital; a capitalised
    // word after the first is lowered ("DeviceName" -> "Device name"), one in capitals
    // ("HTTPS", "PTZ") is kept as it is.
    QStringList words;
    QString word;
    const auto endWord = [&] {
        if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    };
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (c == u'_' || c.isSpace()) {
            endWord();
            continue;
        }
        // Capitals in a row are not cut, so "HTTPSPort" stays one word, while "DeviceName" is cut
        // before the N.
        if (c.isUpper() && !word.isEmpty() && word.back().isLower()) {
            endWord();
        }
        word += c;
    }
    endWord();
    for (qsizetype i = 1; i < words.size(); ++i) {
        QString& w = words[i];
        // A single capital is not lowered: "PlanB" becomes "Plan B".
        const bool capitalised = w.size() > 1 && w[0].isUpper() && w.mid(1) == w.mid(1).toLower();
        if (capitalised) {
            w[0] = w[0].toLower();
        }
    }
    QString out = words.join(u' ');
    if (!out.isEmpty()) {
        out[0] = out[0].toUpper();
    }
    return out;
}

QString localized(const QString& key) {
    auto it = table().constFind(key);
    if (it != table().constEnd()) {
        return *it;
    }
    if (!reported().contains(key)) {
        reported().insert(key);
        qWarning().noquote() << "no localised text for" << key;
    }
    return readableKey(key);
}

QString fill(const QString& format, const QStringList& arguments) {
    // None of these is the start of another, so the order of the search does not matter.
    static const QStringList conversions = {QStringLiteral("%@"), QStringLiteral("%ld"), QStringLiteral("%lu"),
                                            QStringLiteral("%d"), QStringLiteral("%i"),  QStringLiteral("%u"),
                                            QStringLiteral("%s")};
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] != u'%') {
            out += format[i++];
            continue;
        }
        if (format.mid(i, 2) == QStringLiteral("%%")) {
            out += u'%';
            i += 2;
            continue;
        }
        bool replaced = false;
        for (const QString& c : conversions) {
            if (format.mid(i, c.size()) == c) {
                // A conversion without an argument is dropped: "%@ of %d" with only "2" gives "2
                // of ". Inserted text is not scanned again, so a percent sign in an argument is
                // harmless to the format.
                if (next < arguments.size()) {
                    out += arguments[next];
                }
                ++next;
                i += c.size();
                replaced = true;
                break;
            }
        }
        // An unknown conversion such as "%5d" is copied as it stands and uses up no argument.
        if (!replaced) {
            out += format[i++];
        }
    }
    return out;
}

}  // namespace platform::ui::strings
