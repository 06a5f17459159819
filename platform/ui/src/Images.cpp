/*
 * Finds pictures by name in the registered folders, in the order they were added, and remembers
 * each result for the life of the process. Misses are remembered too, so a folder must be
 * registered before the first request for a name in it.
 */
#include "platform/ui/Images.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace platform::ui::images {

namespace {
QStringList& folders() {
    static QStringList f;
    return f;
}
QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> c;
    return c;
}
}  // namespace

void addSearchFolder(const QString& folder) {
    if (!folders().contains(folder)) {
        folders().append(folder);
    }
}

QImage imageNamed(const QString& name) {
    auto it = cache().constFind(name);
    if (it != cache().constEnd()) {
        return *it;
    }
    QImage found;
    if (!name.isEmpty() && !name.contains(QStringLiteral(".."))) {
        for (const QString& folder : folders()) {
            const QString path = folder + u'/' + name;
            // A file that exists but does not decode lets the search go on to the next folder.
            if (QFile::exists(path) && found.load(path)) {
                break;
            }
        }
    }
    if (found.isNull()) {
        qWarning().noquote() << "no picture named" << name;
    } else {
        found.setText(QStringLiteral("name"), name);  // a view showing it can say which picture it is
    }
    cache().insert(name, found);
    return found;
}

std::vector<QImage> imageSequenceNamed(const QString& pattern, int first, int last, int digits) {
    std::vector<QImage> frames;
    // The wide counter lets the loop end when last is the largest int. With digits 2, "walk%1.png"
    // from 1 to 3 asks for walk01.png to walk03.png; absent frames are left out, so the result can
    // be shorter than the range.
    for (long long n = first; n <= last; ++n) {
        QImage frame = imageNamed(pattern.arg(n, digits, 10, QLatin1Char('0')));
        if (!frame.isNull()) {
            frames.push_back(std::move(frame));
        }
    }
    return frames;
}

}  // namespace platform::ui::images
