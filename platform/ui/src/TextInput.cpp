/*
 * Puts a delegate's veto in front of edits to a one-line and a multi-line Qt text widget. A key
 * press is classified into an edit kind, then applyEdit carries it out through callbacks the
 * widget supplies, ending in replaceRange, which checks the range, asks the delegate and only then
 * changes the text. Input method commits ask the delegate as well but leave the insertion to the
 * Qt base class. Without a delegate, edits go ahead unasked. Ranges count UTF-16 units, and both
 * widgets use an editing_ flag to pair the begin and end notices sent on focus changes.
 */
#include "platform/ui/TextInput.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace platform::ui {

namespace {

// None hands the key to the Qt base class, while Blocked swallows it with no effect.
enum class EditKind { None, Insert, Backspace, Delete, Paste, Cut, Return, Blocked };

// Shortcuts are matched before plain keys because they can share one: where Shift+Delete is a cut
// shortcut, the switch below would otherwise take it for Delete.
EditKind classify(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        return EditKind::Paste;
    }
    if (event->matches(QKeySequence::Cut)) {
        return EditKind::Cut;
    }
    // The base class would carry out undo and redo without going through replaceRange, so the
    // delegate would not be asked.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        return EditKind::Blocked;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return EditKind::Return;
    case Qt::Key_Backspace:
        return EditKind::Backspace;
    case Qt::Key_Delete:
        return EditKind::Delete;
    default:
        break;
    }
    const QString text = event->text();
    const bool command = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) != 0;
    // The empty check matters because all_of is true for an empty string, which is what a lone
    // Shift press carries. Control characters such as Escape are not printable and end up as None.
    if (!command && !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
        return EditKind::Insert;
    }
    return EditKind::None;
}

// The range an edit of `kind` replaces, from the selection or the cursor within `size` units.
TextRange editRange(EditKind kind, TextRange selection, int size) {
    if (selection.length > 0) {
        return selection;
    }
    // With the cursor at 3 this gives {2, 1}. At 0 it gives an empty range, which replaceRange
    // turns down without asking the delegate.
    if (kind == EditKind::Backspace) {
        return selection.location > 0 ? TextRange{selection.location - 1, 1} : TextRange{selection.location, 0};
    }
    // In a text of 5 units, a cursor at 4 gives {4, 1} and one at 5 gives {5, 0}, again an edit
    // that does nothing.
    if (kind == EditKind::Delete) {
        return selection.location < size ? TextRange{selection.location, 1} : TextRange{selection.location, 0};
    }
    return selection;
}

// For example "ab\r\ncd" becomes "ab", and text that starts with a break becomes empty.
QString singleLine(QString text) {
    // A field holds one line: what is pasted ends at its first line break.
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (end >= 0) {
        text.truncate(end);
    }
    return text;
}

// Comparing length with size - location avoids the overflow that location + length could cause.
// With size 5, {3, 2} and {5, 0} pass and {3, 3} fails.
bool inside(TextRange range, int size) {
    return range.location >= 0 && range.length >= 0 && range.location <= size && range.length <= size - range.location;
}

// What an edit key needs of the widget it is typed into.
struct EditTarget {
    TextRange selection;  // or the cursor, with length 0
    int size = 0;
    // Returns true only when the text was changed, which Cut relies on.
    std::function<bool(TextRange, const QString&)> replace;  // asks the delegate, then applies
    QString cutText;                                         // empty where nothing may be cut
    // Must be set before applyEdit runs, since calling an empty std::function throws.
    std::function<void()> onReturn;
    bool singleLine = false;
};

// Performs the edit `kind` stands for through the target (so the delegate decides it). False
// for a key that is no edit, which the widget handles itself.
bool applyEdit(EditKind kind, const QKeyEvent* event, const EditTarget& target) {
    switch (kind) {
    case EditKind::None:
        return false;
    case EditKind::Blocked:
        break;
    case EditKind::Return:
        target.onReturn();
        break;
    case EditKind::Insert:
        target.replace(target.selection, event->text());
        break;
    case EditKind::Paste:
        if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
            const QString text = clipboard->text();
            target.replace(target.selection, target.singleLine ? singleLine(text) : text);
        }
        break;
    case EditKind::Cut:
        // The clipboard is written only after the removal went through, so a refused cut leaves
        // both text and clipboard as they were. cutText was taken beforehand, as the selection is
        // gone by then.
        if (!target.cutText.isEmpty() && target.replace(target.selection, QString())) {
            QGuiApplication::clipboard()->setText(target.cutText);
        }
        break;
    case EditKind::Backspace:
    case EditKind::Delete:
        target.replace(editRange(kind, target.selection, target.size), QString());
        break;
    }
    // True means the key is used up, even if the delegate refused the edit or there was nothing to
    // delete.
    return true;
}

}  // namespace

// ---- TextField ------------------------------------------------------------------------------

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    // The standard context menu and drag and drop would edit the text without passing through
    // replaceRange.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

// The explicit check is needed because QLineEdit reports a selection start of -1 when nothing is
// selected.
TextRange TextField::selectionOrCursor() const {
    if (hasSelectedText()) {
        return {selectionStart(), static_cast<int>(selectedText().size())};
    }
    return {cursorPosition(), 0};
}

// The delegate is asked last, so it sees only ranges that fit the text and edits that are not
// empty on both sides. In "hello", replacing {1, 3} with "a" gives "hao".
bool TextField::replaceRange(TextRange range, const QString& replacement) {
    if (!inside(range, static_cast<int>(text().size()))) {
        return false;
    }
    if (range.length == 0 && replacement.isEmpty()) {
        return false;
    }
    if (delegate_ != nullptr && !delegate_->textFieldShouldChangeCharacters(this, range, replacement)) {
        return false;
    }
    setSelection(range.location, range.length);
    // insert() replaces the selection or else writes at the cursor, so an empty range has to place
    // the cursor itself.
    if (range.length == 0) {
        deselect();
        setCursorPosition(range.location);
    }
    insert(replacement);
    return true;
}

void TextField::keyPressEvent(QKeyEvent* event) {
    EditTarget target;
    target.selection = selectionOrCursor();
    target.size = static_cast<int>(text().size());
    target.replace = [this](TextRange range, const QString& replacement) { return replaceRange(range, replacement); };
    target.cutText = echoMode() == QLineEdit::Normal ? selectedText() : QString();  // a password is never cut out
    // Return changes no text here, and because applyEdit reports it as handled, QLineEdit never
    // sees the key and does not emit returnPressed.
    target.onReturn = [this] {
        if (delegate_ != nullptr) {
            delegate_->textFieldShouldReturn(this);
        }
    };
    target.singleLine = true;
    if (!applyEdit(classify(event), event, target)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Text still being composed has an empty commit string and passes straight through. A refused
// commit is accepted without reaching the base class, so nothing is inserted.
void TextField::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() && delegate_ != nullptr &&
        !delegate_->textFieldShouldChangeCharacters(this, selectionOrCursor(), event->commitString())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The flag is set before the delegate is called and stays set until focus is lost, so repeated
    // focus events send one begin notice.
    if (!editing_) {
        editing_ = true;
        if (delegate_ != nullptr) {
            delegate_->textFieldDidBeginEditing(this);
        }
    }
}

void TextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (editing_) {
        editing_ = false;
        if (delegate_ != nullptr) {
            delegate_->textFieldDidEndEditing(this);
        }
    }
}

// ---- TextView -------------------------------------------------------------------------------

TextView::TextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    // Turns off the document's own undo history, in addition to the undo keys that classify
    // blocks.
    setUndoRedoEnabled(false);
}

// Without a selection both ends of a QTextCursor equal its position, so the length comes out as 0
// with no special case.
TextRange TextView::selectionOrCursor() const {
    const QTextCursor c = textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

bool TextView::replaceRange(TextRange range, const QString& replacement) {
    if (!inside(range, static_cast<int>(toPlainText().size()))) {
        return false;
    }
    if (range.length == 0 && replacement.isEmpty()) {
        return false;
    }
    if (delegate_ != nullptr && !delegate_->textViewShouldChangeText(this, range, replacement)) {
        return false;
    }
    // textCursor() returns a copy: selecting on it does not move the visible cursor until
    // setTextCursor hands it back. insertText replaces what the copy has selected.
    QTextCursor c = textCursor();
    c.setPosition(range.location);
    c.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    c.insertText(replacement);
    setTextCursor(c);
    return true;
}

void TextView::keyPressEvent(QKeyEvent* event) {
    EditTarget target;
    target.selection = selectionOrCursor();
    target.size = static_cast<int>(toPlainText().size());
    target.replace = [this](TextRange range, const QString& replacement) { return replaceRange(range, replacement); };
    target.cutText = textCursor().selectedText();
    // Return is an ordinary edit here: a newline replaces the selection captured at the key press,
    // provided the delegate agrees.
    target.onReturn = [this, selection = target.selection] { replaceRange(selection, QStringLiteral("\n")); };
    if (!applyEdit(classify(event), event, target)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() && delegate_ != nullptr &&
        !delegate_->textViewShouldChangeText(this, selectionOrCursor(), event->commitString())) {
        event->accept();
        return;
    }
    QTextEdit::inputMethodEvent(event);
}

// QTextEdit calls this for its own pastes, so overriding it sends them through the delegate too.
// Only the plain text is used and formatting is dropped.
void TextView::insertFromMimeData(const QMimeData* source) {
    if (source != nullptr && source->hasText()) {
        replaceRange(selectionOrCursor(), source->text());
    }
}

void TextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (!editing_) {
        editing_ = true;
        if (delegate_ != nullptr) {
            delegate_->textViewDidBeginEditing(this);
        }
    }
}

// Sends the end notice only if a begin came before it, and clears the flag so that the next focus
// starts a new pair.
void TextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    if (editing_) {
        editing_ = false;
        if (delegate_ != nullptr) {
            delegate_->textViewDidEndEditing(this);
        }
    }
}

}  // namespace platform::ui

namespace platform::ui {

// A palette holds a separate colour for each group, so setting just one would let the text change
// colour when the window loses focus or the field is disabled.
void TextField::setTextColor(const QColor& colour) {
    QPalette palette = this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, colour);
    }
    setPalette(palette);
}

QColor TextField::textColor() const {
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
}

// Answers only the query for the Enter key's type, which an on-screen keyboard can use to label
// that key. Other queries go to QLineEdit.
QVariant TextField::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnterKeyType) {
        switch (returnKeyType_) {
        case ReturnKeyType::Next:
            return static_cast<int>(Qt::EnterKeyNext);
        case ReturnKeyType::Done:
            return static_cast<int>(Qt::EnterKeyDone);
        case ReturnKeyType::Go:
            return static_cast<int>(Qt::EnterKeyGo);
        case ReturnKeyType::Default:
            return static_cast<int>(Qt::EnterKeyDefault);
        }
    }
    return QLineEdit::inputMethodQuery(query);
}

}  // namespace platform::ui
