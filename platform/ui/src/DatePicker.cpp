#include "platform/ui/DatePicker.h"

#include <QDateTimeEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace platform::ui {

namespace {

// The fields travel through the editor as a zone-less (UTC) QDateTime, so Qt's own idea of the
// local zone never shifts them.
QDateTime naive(const platform::DateComponents& f) {
    return QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second), Qt::UTC);
}

}  // namespace

DatePicker::DatePicker(QWidget* parent) : QWidget(parent), calendar_(platform::Calendar::local()) {
    setProperty("uiRole", "picker");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    editor_ = new QDateTimeEdit(this);
    editor_->setTimeSpec(Qt::UTC);
    editor_->setDisplayFormat("ddd yyyy-MM-dd  hh:mm AP");
    editor_->setCalendarPopup(true);
    layout->addWidget(editor_);
    QObject::connect(editor_, &QDateTimeEdit::dateTimeChanged, this, [this] { edited(); });
    date_ = std::chrono::time_point_cast<platform::Date::duration>(std::chrono::system_clock::now());
    showDate();
}

DatePicker::~DatePicker() {
    if (inAction_) {
        // Destroyed by its own value-changed action: the editor ran that action from inside its
        // key or mouse handling and goes on with it once the action returns, so it must outlive
        // this call. It leaves, hidden, at the event loop's next turn.
        QObject::disconnect(editor_, nullptr, this, nullptr);
        editor_->hide();
        editor_->setParent(nullptr);
        editor_->deleteLater();
    }
}

void DatePicker::setDate(platform::Date date) {
    date_ = date;
    showDate();
}

void DatePicker::setCalendar(platform::Calendar calendar) {
    calendar_ = std::move(calendar);
    showDate();
}

void DatePicker::showDate() {
    showing_ = true;
    editor_->setDateTime(naive(calendar_.components(date_)));
    showing_ = false;
}

void DatePicker::edited() {
    if (showing_) {
        return;
    }
    const QDateTime shown = editor_->dateTime();
    platform::DateComponents fields{shown.date().year(), shown.date().month(),  shown.date().day(),
                                    shown.time().hour(), shown.time().minute(), shown.time().second()};
    auto moment = calendar_.date(fields);
    if (!moment) {
        showDate();
        return;
    }
    // Keep what lies under a second, as the moment set in code had it.
    date_ = *moment + (date_ - std::chrono::floor<std::chrono::seconds>(date_));
    if (changed_) {
        const auto action = changed_;
        const QPointer<DatePicker> alive(this);
        inAction_ = true;
        action();
        if (alive) {
            inAction_ = false;
        }
    }
}

}  // namespace platform::ui
