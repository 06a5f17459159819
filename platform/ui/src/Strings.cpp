#include "platform/ui/Strings.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace platform::ui::strings {

namespace {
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
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qWarning().noquote() << "the string table" << path << "is not a JSON object:" << error.errorString();
        return false;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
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

QString localized(const QString& key) {
    auto it = table().constFind(key);
    if (it != table().constEnd()) {
        return *it;
    }
    if (!reported().contains(key)) {
        reported().insert(key);
        qWarning().noquote() << "no localised text for" << key;
    }
    return key;
}

QString fill(const QString& format, const QStringList& arguments) {
    static const QStringList conversions = {QStringLiteral("%@"), QStringLiteral("%ld"), QStringLiteral("%lu"),
                                            QStringLiteral("%d"), QStringLiteral("%i"), QStringLiteral("%u"),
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
                if (next < arguments.size()) {
                    out += arguments[next];
                }
                ++next;
                i += c.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += format[i++];
        }
    }
    return out;
}

}  // namespace platform::ui::strings
