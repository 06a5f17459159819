/*
 * Maps interface names to builder functions: code registers a builder, and load() runs it with the
 * owner and returns the objects it makes.
 */
#include "platform/ui/Nib.h"

#include "platform/ui/Window.h"

#include <QDebug>

#include <map>

namespace platform::ui::nib {

namespace {
std::map<QString, Builder>& builders() {
    // Created on first use, so registering works even during static initialisation.
    static std::map<QString, Builder> table;
    return table;
}
}  // namespace

void registerBuilder(const QString& name, Builder builder) { builders()[name] = std::move(builder); }

void unregisterBuilder(const QString& name) { builders().erase(name); }

bool isRegistered(const QString& name) { return builders().count(name) != 0; }

Objects load(const QString& name, ViewController* owner) {
    auto it = builders().find(name);
    // An empty builder under a known name counts as not found.
    if (it == builders().end() || !it->second) {
        qWarning().noquote() << "no interface file named" << name;
        return {};
    }
    return it->second(owner);
}

QString nameForIdiom(const QString& base) {
    return application::idiom() == Idiom::Pad ? base + QStringLiteral("iPad") : base;
}

}  // namespace platform::ui::nib
