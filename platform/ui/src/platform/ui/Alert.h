// A modal alert over a window: a title, a message and its actions as buttons in the order given.
// A tap on an action closes the alert and then runs the action's handler, once; while the alert
// shows, nothing under it in the window takes a touch, and Tab moves the keyboard focus among
// the alert's actions only.
//
// Ownership: the alert belongs to the window it covers. Once closed it hides and is deleted at
// the next turn of Qt's event loop (callers that keep it past a tap hold it in a QPointer). A
// handler that captures a screen must not outlive it: capture a weak pointer when the screen
// may go away while the alert shows.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <vector>

class QBoxLayout;
class QLabel;

namespace platform::ui {

class Button;

struct AlertAction {
    QString title;
    std::function<void()> handler;  // may be empty: the action only closes the alert
};

class AlertController : public QWidget {
public:
    // Shows the alert over the whole window of `over` (the key window when null) and returns it;
    // nullptr (and nothing shown) when there is no such window. Two actions stand side by side,
    // any other number one above the other.
    static AlertController* show(const QString& title, const QString& message, std::vector<AlertAction> actions,
                                 QWidget* over = nullptr);
    // The alert shown last that is still open, or nullptr.
    static AlertController* visibleAlert();

    QString title() const;
    QString message() const;
    std::size_t actionCount() const { return actions_.size(); }
    QString actionTitle(std::size_t index) const;
    // The button of an action, by index (nullptr past the last).
    Button* actionButton(std::size_t index) const;

    // Closes the alert without running any handler.
    void dismiss();
    bool isOpen() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AlertController(QWidget& window, const QString& title, const QString& message, std::vector<AlertAction> actions);
    void tapped(std::size_t index);
    void close();
    void placePanel();

    std::vector<AlertAction> actions_;
    std::vector<Button*> buttons_;
    // Two actions side by side while both titles fit half the panel, else one above the other.
    QBoxLayout* buttonRow_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    bool open_ = true;
};

}  // namespace platform::ui
