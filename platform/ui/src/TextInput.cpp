#include "platform/ui/TextInput.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>

#include <algorithm>

namespace platform::ui {

namespace {

enum class EditKind { None, Insert, Backspace, Delete, Paste, Cut, Return, Blocked };

EditKind classify(const QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        return EditKind::Paste;
    }
    if (event->matches(QKeySequence::Cut)) {
        return EditKind::Cut;
    }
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
    if (kind == EditKind::Backspace) {
        return selection.location > 0 ? TextRange{selection.location - 1, 1} : TextRange{selection.location, 0};
    }
    if (kind == EditKind::Delete) {
        return selection.location < size ? TextRange{selection.location, 1} : TextRange{selection.location, 0};
    }
    return selection;
}

QString singleLine(QString text) {
    // A field holds one line: what is pasted ends at its first line break.
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (end >= 0) {
        text.truncate(end);
    }
    return text;
}

}  // namespace

// ---- TextField ------------------------------------------------------------------------------

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    setDragEnabled(false);
}

TextRange TextField::selectionOrCursor() const {
    if (hasSelectedText()) {
        return {selectionStart(), static_cast<int>(selectedText().size())};
    }
    return {cursorPosition(), 0};
}

bool TextField::replaceRange(TextRange range, const QString& replacement) {
    const int size = static_cast<int>(text().size());
    if (range.location < 0 || range.length < 0 || range.location > size || range.length > size - range.location) {
        return false;
    }
    if (range.length == 0 && replacement.isEmpty()) {
        return false;
    }
    if (delegate_ != nullptr && !delegate_->textFieldShouldChangeCharacters(this, range, replacement)) {
        return false;
    }
    setSelection(range.location, range.length);
    if (range.length == 0) {
        deselect();
        setCursorPosition(range.location);
    }
    insert(replacement);
    return true;
}

void TextField::keyPressEvent(QKeyEvent* event) {
    const EditKind kind = classify(event);
    const int size = static_cast<int>(text().size());
    switch (kind) {
    case EditKind::None:
        QLineEdit::keyPressEvent(event);
        return;
    case EditKind::Blocked:
        event->accept();
        return;
    case EditKind::Return:
        event->accept();
        if (delegate_ != nullptr) {
            delegate_->textFieldShouldReturn(this);
        }
        return;
    case EditKind::Insert:
        replaceRange(selectionOrCursor(), event->text());
        break;
    case EditKind::Paste:
        if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
            replaceRange(selectionOrCursor(), singleLine(clipboard->text()));
        }
        break;
    case EditKind::Cut:
        if (hasSelectedText() && echoMode() == QLineEdit::Normal) {
            const QString cut = selectedText();
            if (replaceRange(selectionOrCursor(), QString())) {
                QGuiApplication::clipboard()->setText(cut);
            }
        }
        break;
    case EditKind::Backspace:
    case EditKind::Delete:
        replaceRange(editRange(kind, selectionOrCursor(), size), QString());
        break;
    }
    event->accept();
}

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
    setUndoRedoEnabled(false);
}

TextRange TextView::selectionOrCursor() const {
    const QTextCursor c = textCursor();
    return {c.selectionStart(), c.selectionEnd() - c.selectionStart()};
}

bool TextView::replaceRange(TextRange range, const QString& replacement) {
    const int size = static_cast<int>(toPlainText().size());
    if (range.location < 0 || range.length < 0 || range.location > size || range.length > size - range.location) {
        return false;
    }
    if (range.length == 0 && replacement.isEmpty()) {
        return false;
    }
    if (delegate_ != nullptr && !delegate_->textViewShouldChangeText(this, range, replacement)) {
        return false;
    }
    QTextCursor c = textCursor();
    c.setPosition(range.location);
    c.setPosition(range.location + range.length, QTextCursor::KeepAnchor);
    c.insertText(replacement);
    setTextCursor(c);
    return true;
}

void TextView::keyPressEvent(QKeyEvent* event) {
    const EditKind kind = classify(event);
    const int size = static_cast<int>(toPlainText().size());
    switch (kind) {
    case EditKind::None:
        QTextEdit::keyPressEvent(event);
        return;
    case EditKind::Blocked:
        break;
    case EditKind::Return:
        replaceRange(selectionOrCursor(), QStringLiteral("\n"));
        break;
    case EditKind::Insert:
        replaceRange(selectionOrCursor(), event->text());
        break;
    case EditKind::Paste:
        if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
            replaceRange(selectionOrCursor(), clipboard->text());
        }
        break;
    case EditKind::Cut: {
        const QString cut = textCursor().selectedText();
        if (!cut.isEmpty() && replaceRange(selectionOrCursor(), QString())) {
            QGuiApplication::clipboard()->setText(cut);
        }
        break;
    }
    case EditKind::Backspace:
    case EditKind::Delete:
        replaceRange(editRange(kind, selectionOrCursor(), size), QString());
        break;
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
