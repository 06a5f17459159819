/*
 * Keeps two alternative layouts of the same controls, one for portrait and one for landscape, in
 * step, so that a rotation carries on with what the user had entered. Text fields in the two
 * containers are matched by tag, switches by the index at which their pair was added. On a change
 * of set, rotateTo copies text, look, switch states and focus from the set being left to the one
 * being entered, then swaps which is visible. The setters write to both sets at once.
 */
#include "platform/ui/FieldSets.h"

#include "platform/ui/ViewController.h"

#include <QApplication>

namespace platform::ui {

namespace {

// The text fields of a container, deepest included, in tree order.
QList<TextField*> fieldsOf(QWidget* container) {
    return container != nullptr ? container->findChildren<TextField*>() : QList<TextField*>();
}

}  // namespace

FieldSetPair::FieldSetPair(QWidget* portrait, QWidget* landscape) : portrait_(portrait), landscape_(landscape) {}

void FieldSetPair::setLookAccess(LookGetter get, LookSetter set) {
    getLook_ = std::move(get);
    setLook_ = std::move(set);
}

void FieldSetPair::addSwitchPair(Switch* portrait, Switch* landscape) { switches_.emplace_back(portrait, landscape); }

// Without a landscape container every orientation maps to Portrait, so that one set serves both
// ways of holding the device.
FieldSetPair::Set FieldSetPair::setFor(Orientation orientation) const {
    return landscape_ != nullptr && isLandscape(orientation) ? Set::Landscape : Set::Portrait;
}

QWidget* FieldSetPair::container(Set set) const { return set == Set::Portrait ? portrait_.data() : landscape_.data(); }

void FieldSetPair::showSetFor(Orientation orientation) {
    visible_ = setFor(orientation);
    if (landscape_ == nullptr) {
        if (portrait_ != nullptr) {
            portrait_->setVisible(true);
        }
        return;
    }
    if (portrait_ != nullptr) {
        portrait_->setVisible(visible_ == Set::Portrait);
    }
    landscape_->setVisible(visible_ == Set::Landscape);
}

// When several fields in one container carry the same tag, the first in tree order is the one
// found.
TextField* FieldSetPair::field(Set set, int wanted) const {
    for (TextField* candidate : fieldsOf(container(set))) {
        if (tag(*candidate) == wanted) {
            return candidate;
        }
    }
    return nullptr;
}

std::vector<TextField*> FieldSetPair::fields(int wanted) const {
    std::vector<TextField*> found;
    for (Set set : {Set::Portrait, Set::Landscape}) {
        if (TextField* f = field(set, wanted)) {
            found.push_back(f);
        }
    }
    return found;
}

Switch* FieldSetPair::switchAt(Set set, std::size_t index) const {
    if (index >= switches_.size()) {
        return nullptr;
    }
    return set == Set::Portrait ? switches_[index].first.data() : switches_[index].second.data();
}

std::vector<Switch*> FieldSetPair::switches(std::size_t index) const {
    std::vector<Switch*> found;
    for (Set set : {Set::Portrait, Set::Landscape}) {
        if (Switch* s = switchAt(set, index)) {
            found.push_back(s);
        }
    }
    return found;
}

void FieldSetPair::handOver(Set from) {
    const Set to = from == Set::Portrait ? Set::Landscape : Set::Portrait;
    if (container(from) == nullptr || container(to) == nullptr) {
        return;
    }
    TextField* focusTarget = nullptr;
    for (TextField* source : fieldsOf(container(from))) {
        const int fieldTag = tag(*source);
        TextField* target = field(to, fieldTag);
        // The two are the same field when one container holds the other or both are one widget;
        // there is nothing to copy then.
        if (target == nullptr || target == source) {
            continue;
        }
        target->setText(source->text());
        if (getLook_ && setLook_) {
            setLook_(*target, getLook_(*source));
        }
        // Only noted here: the focus moves after the loop, once every field and switch has its
        // value.
        if (source->hasFocus()) {
            focusTarget = target;
        }
    }
    for (std::size_t i = 0; i < switches_.size(); ++i) {
        Switch* source = switchAt(from, i);
        Switch* target = switchAt(to, i);
        if (source != nullptr && target != nullptr) {
            target->setOn(source->isOn());
        }
    }
    if (focusTarget != nullptr) {
        // The entered set must be visible before its field can take the focus.
        container(to)->setVisible(true);
        focusTarget->setFocus(Qt::OtherFocusReason);
    }
}

void FieldSetPair::rotateTo(Orientation to) {
    const Set next = setFor(to);
    // The hand-over comes before showSetFor, which overwrites visible_ and hides the old set. A
    // hidden field loses the focus, so handOver could no longer tell which field had it.
    if (next != visible_) {
        handOver(visible_);
    }
    showSetFor(to);
}

void FieldSetPair::setText(int wanted, const QString& text) {
    for (TextField* f : fields(wanted)) {
        f->setText(text);
    }
}

void FieldSetPair::setOn(std::size_t switchIndex, bool on) {
    for (Switch* s : switches(switchIndex)) {
        s->setOn(on);
    }
}

void FieldSetPair::setLook(int wanted, long look) {
    if (!setLook_) {
        return;
    }
    for (TextField* f : fields(wanted)) {
        setLook_(*f, look);
    }
}

}  // namespace platform::ui
