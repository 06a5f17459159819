// A form's two sets of the same fields, one laid out for portrait and one for landscape: only
// the set of the current orientation is shown, and on rotation the set being left hands its
// state to the set being entered: the texts, the switch states, the fields' looks (a highlight
// stays a highlight) and the keyboard focus (to the field of the same tag).
//
// Fields pair by their tag (platform::ui::tag) within each container; switches pair in the
// order they are added. The look is the field's own business (the application's field draws it),
// so it is read and written through the accessors given. On a pad only the portrait set is used.
//
// Main thread only. The containers and their fields must outlive this object.
#pragma once

#include "platform/ui/Switch.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace platform::ui {

class FieldSetPair {
public:
    enum class Set { Portrait, Landscape };
    using LookGetter = std::function<long(const TextField&)>;
    using LookSetter = std::function<void(TextField&, long)>;

    // `landscape` may be null (a pad): every step then uses the portrait set only.
    FieldSetPair(QWidget* portrait, QWidget* landscape);

    void setLookAccess(LookGetter get, LookSetter set);
    // A switch present in both sets (the landscape one may be null).
    void addSwitchPair(Switch* portrait, Switch* landscape);

    // The set an orientation shows: landscape only when there is one and the orientation is
    // landscape.
    Set setFor(Orientation orientation) const;
    // Shows the set of the orientation and hides the other.
    void showSetFor(Orientation orientation);
    // The set shown now.
    Set visibleSet() const { return visible_; }
    QWidget* container(Set set) const;

    // Hands the state of `from` to the other set (see above).
    void handOver(Set from);
    // A rotation to `to`: hands over when the set changes, then shows the set of `to`.
    void rotateTo(Orientation to);

    // The field of `tag` in a set, or null.
    TextField* field(Set set, int tag) const;
    // The field of `tag` in the visible set, or null.
    TextField* visibleField(int tag) const { return field(visible_, tag); }
    // The same field in both sets (those present).
    std::vector<TextField*> fields(int tag) const;
    Switch* switchAt(Set set, std::size_t index) const;
    std::vector<Switch*> switches(std::size_t index) const;

    // Writes into both sets.
    void setText(int tag, const QString& text);
    void setOn(std::size_t switchIndex, bool on);
    void setLook(int tag, long look);

private:
    QPointer<QWidget> portrait_;
    QPointer<QWidget> landscape_;
    std::vector<std::pair<QPointer<Switch>, QPointer<Switch>>> switches_;
    LookGetter getLook_;
    LookSetter setLook_;
    Set visible_ = Set::Portrait;
};

}  // namespace platform::ui
