// Text input whose delegate decides every edit. Before a typed character, a paste, a cut or a
// deletion is applied, the delegate is asked with the range it replaces (in UTF-16 units) and the
// replacement; a refused edit leaves the text, the selection and the cursor as they were. The
// delegate also hears the begin and end of editing and Return. Return never inserts a character
// into a field; in a text view it is the edit "\n", which the delegate may refuse.
//
// Undo and redo, the context menu and drops, which would change the text behind the delegate's
// back, are not offered. Main thread only.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QTextEdit>

namespace platform::ui {

struct TextRange {
    int location = 0;
    int length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class TextField;
class TextView;

// The Return key's meaning, told to input methods (what an on-screen keyboard labels it). It
// changes nothing by itself: the delegate decides what Return does.
enum class ReturnKeyType { Default, Next, Done, Go };

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual void textFieldDidBeginEditing(TextField* /*field*/) {}
    virtual void textFieldDidEndEditing(TextField* /*field*/) {}
    virtual bool textFieldShouldChangeCharacters(TextField* /*field*/, TextRange /*range*/,
                                                 const QString& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField* /*field*/) { return true; }
};

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual void textViewDidBeginEditing(TextView* /*view*/) {}
    virtual void textViewDidEndEditing(TextView* /*view*/) {}
    virtual bool textViewShouldChangeText(TextView* /*view*/, TextRange /*range*/, const QString& /*replacement*/) {
        return true;
    }
};

class TextField : public QLineEdit {
public:
    explicit TextField(QWidget* parent = nullptr);
    void setDelegate(TextFieldDelegate* delegate) { delegate_ = delegate; }
    TextFieldDelegate* delegate() const { return delegate_; }
    // Applies an edit as if the user made it: asks the delegate first. True when applied.
    bool replaceRange(TextRange range, const QString& replacement);

    void setReturnKeyType(ReturnKeyType type) { returnKeyType_ = type; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    // The text's colour, enabled or disabled (a locked field shows its text in grey this way).
    void setTextColor(const QColor& colour);
    QColor textColor() const;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TextRange selectionOrCursor() const;
    TextFieldDelegate* delegate_ = nullptr;
    bool editing_ = false;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
};

class TextView : public QTextEdit {
public:
    explicit TextView(QWidget* parent = nullptr);
    void setDelegate(TextViewDelegate* delegate) { delegate_ = delegate; }
    TextViewDelegate* delegate() const { return delegate_; }
    bool replaceRange(TextRange range, const QString& replacement);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    TextRange selectionOrCursor() const;
    TextViewDelegate* delegate_ = nullptr;
    bool editing_ = false;
};

}  // namespace platform::ui
