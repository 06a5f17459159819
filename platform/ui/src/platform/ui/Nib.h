// Interface files as builder functions: each registered name builds the file's top-level
// objects, in file order, and connects the outlets of the owner it is given (the controller
// that loads it, or nothing). The caller owns what comes back.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {
class ViewController;
}

namespace platform::ui::nib {

using Objects = std::vector<std::unique_ptr<QObject>>;
using Builder = std::function<Objects(ViewController* owner)>;

// Registers `builder` under `name`, replacing any builder of that name.
void registerBuilder(const QString& name, Builder builder);
void unregisterBuilder(const QString& name);
bool isRegistered(const QString& name);
// The file's top-level objects; none (and one log line) for a name nothing is registered under.
Objects load(const QString& name, ViewController* owner = nullptr);
// `base` with "iPad" appended on a pad, as it is on a phone and when the idiom is not known.
QString nameForIdiom(const QString& base);

// The last top-level object when it is a T (ownership passes to the caller), else nullptr; the
// other objects are destroyed.
template <typename T>
std::unique_ptr<T> takeLast(Objects objects) {
    if (objects.empty()) {
        return nullptr;
    }
    auto* typed = dynamic_cast<T*>(objects.back().get());
    if (typed == nullptr) {
        return nullptr;
    }
    objects.back().release();
    return std::unique_ptr<T>(typed);
}

}  // namespace platform::ui::nib
