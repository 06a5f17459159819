// A date-and-time picker: the moment it holds is a platform::Date, shown and edited as the
// wall-clock fields of its calendar's zone (the local zone unless one is given), to the minute.
// A moment set in code keeps its seconds; the user's edits change the fields shown and keep them.
// Only the user's edits run the value-changed action, as a picker tells its owner. The action
// may destroy the picker (the screen it is on goes).
//
// Main thread only.
#pragma once

#include "platform/Calendar.h"

#include <QWidget>

#include <functional>

class QDateTimeEdit;

namespace platform::ui {

class DatePicker : public QWidget {
public:
    explicit DatePicker(QWidget* parent = nullptr);
    ~DatePicker() override;

    platform::Date date() const { return date_; }
    void setDate(platform::Date date);
    const platform::Calendar& calendar() const { return calendar_; }
    // Shows the same moment in another zone's fields.
    void setCalendar(platform::Calendar calendar);
    void setValueChangedAction(std::function<void()> action) { changed_ = std::move(action); }

    // The field editor, for tests and for the user's keys.
    QDateTimeEdit* editor() const { return editor_; }

private:
    void showDate();
    void edited();

    platform::Calendar calendar_;
    platform::Date date_{};
    QDateTimeEdit* editor_ = nullptr;
    std::function<void()> changed_;
    bool showing_ = false;
    // The value-changed action is running (from inside the editor's own key or mouse handling).
    bool inAction_ = false;
};

}  // namespace platform::ui
