/*
 * Sends key presses to the single-line field and the multi-line view, with a delegate that answers
 * yes or no and logs each question. The log shows which range and replacement an edit asked for,
 * and the widget's text, cursor, selection and clipboard show whether the answer was obeyed. Edits
 * by keyboard and paste go through the delegate before the text changes; text set by code does
 * not. Return is an event of its own in the field but an ordinary edit in the view.
 */
#include "platform/ui/TextInput.h"

#include "UITestSupport.h"

#include <QClipboard>

namespace {

using namespace platform::ui;
using uitest::UITest;

// One question put to the delegate. The range is a start and a length, so {1, 3} in "abcdef" is
// "bcd" and {3, 0} is a bare cursor after "abc".
struct Edit {
    TextRange range;
    QString replacement;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// Says yes or no to every edit, keeping what it was asked.
class Gate : public TextFieldDelegate, public TextViewDelegate {
public:
    bool allow = true;
    // Filled before the answer is given, so refused edits are counted too.
    std::vector<Edit> asked;
    std::vector<std::string> events;
    bool textFieldShouldChangeCharacters(TextField*, TextRange range, const QString& replacement) override {
        asked.push_back({range, replacement});
        return allow;
    }
    bool textViewShouldChangeText(TextView*, TextRange range, const QString& replacement) override {
        asked.push_back({range, replacement});
        return allow;
    }
    void textFieldDidBeginEditing(TextField*) override { events.push_back("begin"); }
    void textFieldDidEndEditing(TextField*) override { events.push_back("end"); }
    // Agrees to the return, yet the field's text must stay as it was.
    bool textFieldShouldReturn(TextField*) override {
        events.push_back("return");
        return true;
    }
};

class TextInputTest : public UITest {};

// Each edit starts from "abcdef" with the cursor after "abc" (or "bcd" selected).
TEST_F(TextInputTest, DelegateDecidesEveryEditBeforeItIsApplied) {
    struct Case {
        const char* name;
        bool select;  // "bcd" selected instead of a bare cursor
        std::function<void(QWidget&)> act;
        Edit expected;
        QString applied;
        int cursorAfter;
    };
    // From "abc|def", Backspace asks for {2, 1}, the "c", and leaves the cursor at 2; Delete asks
    // for {3, 1}, the "d", and leaves it at 3. With "bcd" selected, typing X asks for {1, 3} and
    // gives "aXef" with the cursor at 2.
    const Case cases[] = {
        {"typed", false, [](QWidget& w) { QTest::keyClicks(&w, "X"); }, {{3, 0}, "X"}, "abcXdef", 4},
        {"typed over a selection", true, [](QWidget& w) { QTest::keyClicks(&w, "X"); }, {{1, 3}, "X"}, "aXef", 2},
        {"pasted",
         false,
         [](QWidget& w) { QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier); },
         {{3, 0}, "12"},
         "abc12def",
         5},
        {"pasted over a selection",
         true,
         [](QWidget& w) { QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier); },
         {{1, 3}, "12"},
         "a12ef",
         3},
        {"backspace", false, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Backspace); }, {{2, 1}, ""}, "abdef", 2},
        {"delete", false, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_Delete); }, {{3, 1}, ""}, "abcef", 3},
        {"cut", true, [](QWidget& w) { QTest::keyClick(&w, Qt::Key_X, Qt::ControlModifier); }, {{1, 3}, ""}, "aef", 1},
    };
    for (bool allow : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (allow ? " allowed" : " refused"));
            // The clipboard is shared by the whole application, so it is set afresh for each run:
            // the paste cases need "12", and the refused runs check that it is still there.
            QGuiApplication::clipboard()->setText(QStringLiteral("12"));
            TextField field;
            Gate gate;
            gate.allow = allow;
            field.setText(QStringLiteral("abcdef"));
            field.setDelegate(&gate);
            if (c.select) {
                field.setSelection(1, 3);
            } else {
                field.setCursorPosition(3);
            }
            // Read from the field instead of taken as 3, since a selection can leave the cursor
            // elsewhere.
            const int cursorBefore = field.cursorPosition();
            c.act(field);
            // Exactly one question, even for typing or pasting over a selection: removal and
            // insertion are asked as a single replacement. The assert also guards the access to
            // asked[0].
            ASSERT_EQ(gate.asked.size(), 1u);
            EXPECT_EQ(gate.asked[0], c.expected);
            if (allow) {
                EXPECT_EQ(field.text(), c.applied);
                EXPECT_EQ(field.cursorPosition(), c.cursorAfter);
            } else {
                EXPECT_EQ(field.text(), QStringLiteral("abcdef"));
                EXPECT_EQ(field.cursorPosition(), cursorBefore);
                // A refused edit must leave the selection standing as well as the text.
                EXPECT_EQ(field.hasSelectedText(), c.select);
                EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("12"));  // a refused cut copies nothing
            }
        }
    }
}

TEST_F(TextInputTest, FieldEdgesAskNothingAndPasteKeepsOneLine) {
    TextField field;
    Gate gate;
    field.setDelegate(&gate);
    field.setText(QStringLiteral("ab"));
    field.setCursorPosition(0);
    QTest::keyClick(&field, Qt::Key_Backspace);  // nothing before the cursor
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_Delete);  // nothing after it
    // Also moves the cursor from 2 to 1, which is why the paste below lands between "a" and "b".
    QTest::keyClick(&field, Qt::Key_Left);    // moving is no edit
    EXPECT_TRUE(gate.asked.empty());
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);  // no undo behind the delegate's back
    EXPECT_EQ(field.text(), QStringLiteral("ab"));

    QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo"));
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(gate.asked.size(), 1u);
    // The text is cut at the line break before the delegate is asked, so it judges what would
    // really be inserted.
    EXPECT_EQ(gate.asked[0].replacement, QStringLiteral("one"));
    EXPECT_EQ(field.text(), QStringLiteral("aoneb"));

    // The text is now "aoneb", 5 characters long. The start 4 lies inside it, but 4 + 9 = 13 does
    // not, and the range is refused as a whole, not shortened.
    EXPECT_FALSE(field.replaceRange({4, 9}, QStringLiteral("x")));  // past the end: refused unasked
    EXPECT_EQ(gate.asked.size(), 1u);
}

TEST_F(TextInputTest, ReturnIsHeardAndNeverInsertedAndEditingBeginsAndEnds) {
    // Declared before its children so that they are destroyed first and leave their parent; a
    // parent destroyed first would try to delete objects that live on the stack.
    QWidget window;
    TextField field(&window);
    TextField other(&window);
    Gate gate;
    field.setDelegate(&gate);
    field.setText(QStringLiteral("x"));
    window.show();
    // Focus events, and with them "begin" and "end", need an active window.
    QApplication::setActiveWindow(&window);
    field.setFocus();
    QTest::keyClick(&field, Qt::Key_Return);
    QTest::keyClick(&field, Qt::Key_Enter);
    // Giving the focus to the second field is what ends editing in the first; neither Return nor
    // Enter did, as the single "end" comes last.
    other.setFocus();
    settle();
    EXPECT_EQ(field.text(), QStringLiteral("x"));
    EXPECT_TRUE(gate.asked.empty());
    EXPECT_EQ(gate.events, (std::vector<std::string>{"begin", "return", "return", "end"}));
}

TEST_F(TextInputTest, TextViewAsksForReturnAsALineFeedAndForPastes) {
    TextView view;
    Gate gate;
    view.setDelegate(&gate);
    view.setPlainText(QStringLiteral("ab"));
    QTextCursor c = view.textCursor();
    c.setPosition(1);
    // textCursor() returns a copy, so the moved cursor has to be set back on the view.
    view.setTextCursor(c);
    gate.allow = false;
    QTest::keyClick(&view, Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("ab"));
    EXPECT_EQ(view.textCursor().position(), 1);
    gate.allow = true;
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.toPlainText(), QStringLiteral("a\nb"));
    // The refused Return, the refused paste and the allowed Return, in that order. The first two
    // asked at position 1 with nothing selected, hence {1, 0}.
    ASSERT_EQ(gate.asked.size(), 3u);
    EXPECT_EQ(gate.asked[0], (Edit{{1, 0}, "\n"}));
    EXPECT_EQ(gate.asked[1], (Edit{{1, 0}, "zz"}));
}

}  // namespace
