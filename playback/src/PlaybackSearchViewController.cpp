/*
 * Shows a date picker with two labels below it and reports the picked moment to a delegate. The
 * picker holds the only copy of the choice: setDateLabel rereads it on each picker change and each
 * appearance, and searchDone reads it again when the button is pressed. loadView must have built
 * the widgets before viewDidLoad fills the toolbar or the labels are written.
 */
#include "PlaybackSearchViewController.h"

#include "PlaybackResources.h"

#include "platform/ui/Strings.h"

#include <QColor>
#include <QLocale>
#include <QVBoxLayout>

#include <cstdlib>

namespace playback {

namespace {

// The locale the moment is written in: the system's, or English where the system names none.
std::string icuLocaleName() {
    QString name = QLocale::system().name();
    if (name.isEmpty() || name == QLatin1String("C")) {
        return "en_US";
    }
    return name.toStdString();
}

}  // namespace

// Works from the largest field to the smallest and skips zeros. For day -1 and hour -2 it joins
// the x_day_ text filled with 1, the x_hours_ text filled with 2 and the "ago" text.
QString distanceText(const platform::DateComponents& d) {
    const int fields[] = {d.year, d.month, d.day, d.hour, d.minute};
    static const char* const singular[] = {"x_year_", "x_month_", "x_day_", "x_hour_", "x_minute_"};
    static const char* const plural[] = {"x_years_", "x_months_", "x_days_", "x_hours_", "x_minutes_"};
    bool any = false;
    bool past = false;
    QString text;
    for (int i = 0; i < 5; ++i) {
        if (fields[i] == 0) {
            continue;
        }
        any = true;
        past = fields[i] < 0;
        // The sign is dropped before the key is chosen, so -1 takes the singular text just as 1
        // does.
        const int value = std::abs(fields[i]);
        text += platform::ui::strings::fill(localized(QString::fromLatin1(value == 1 ? singular[i] : plural[i])),
                                            {QString::number(value)});
    }
    if (!any) {
        return localized(QStringLiteral("Now"));
    }
    // All non-zero fields of one difference share its sign.
    text += platform::ui::strings::fill(localized(QString::fromLatin1(past ? "ago" : "after")), {});
    return text;
}

QImage whiteBarImage() {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(QColor(0xff, 0xff, 0xff));
    return image;
}

PlaybackSearchViewController::PlaybackSearchViewController(QString nibName) : ViewController(std::move(nibName)) {
    loadResources();
}

platform::Date PlaybackSearchViewController::now() const {
    // The system clock may tick more finely than platform::Date, and that narrowing needs an
    // explicit cast.
    return now_ ? now_() : std::chrono::time_point_cast<platform::Date::duration>(std::chrono::system_clock::now());
}

void PlaybackSearchViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(nibName());
    root->resize(320, 300);
    root->setStyleSheet(QStringLiteral("background-color: white; color: black;"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    datePicker = new platform::ui::DatePicker(root);
    selectedDateLabel = new QLabel(root);
    selectedDateLabel->setAlignment(Qt::AlignCenter);
    differDateLabel = new QLabel(root);
    differDateLabel->setAlignment(Qt::AlignCenter);
    toolbar = new platform::ui::Toolbar(root);
    toolbar->setFixedHeight(44);
    layout->addWidget(datePicker, 1);
    layout->addWidget(selectedDateLabel);
    layout->addWidget(differDateLabel);
    layout->addWidget(toolbar);
    datePicker->setValueChangedAction([this] { updateSelectedDateLabel(); });
    setView(root);
}

void PlaybackSearchViewController::viewDidLoad() {
    // The empty items on both sides put the button at index 1, where playbackButton looks for it.
    toolbar->setItems({platform::ui::BarButtonItem{{}, {}, true},
                       platform::ui::BarButtonItem{localized(QStringLiteral("Playback")), [this] { searchDone(); }},
                       platform::ui::BarButtonItem{{}, {}, true}});
    const QImage white = whiteBarImage();
    toolbar->setBackgroundImage(white);
    if (auto* button = playbackButton()) {
        for (auto state : {platform::ui::ControlState::Normal, platform::ui::ControlState::Highlighted,
                           platform::ui::ControlState::Disabled}) {
            button->setBackgroundImage(white, state);
        }
    }
}

platform::ui::Button* PlaybackSearchViewController::playbackButton() const {
    return toolbar ? toolbar->buttonAt(1) : nullptr;
}

void PlaybackSearchViewController::viewWillAppear(bool) {
    // Each appearance drops an earlier pick and starts again one minute before now.
    datePicker->setCalendar(platform::Calendar::local());
    datePicker->setDate(now() - std::chrono::seconds(60));
    setDateLabel();
}

void PlaybackSearchViewController::updateSelectedDateLabel() { setDateLabel(); }

void PlaybackSearchViewController::setDateLabel() {
    // The outlets are null until loadView has run, so the view is asked for before they are used.
    view();
    const platform::Date picked = datePicker->date();
    const platform::Calendar calendar = platform::Calendar::local();
    selectedDateLabel->setText(QString::fromStdString(calendar.format(picked, kDatePattern, icuLocaleName())));
    // The difference runs from now to the pick, so a past pick gives negative fields and the "ago"
    // text; swapping the arguments would reverse it.
    differDateLabel->setText(distanceText(calendar.difference(now(), picked)));
}

void PlaybackSearchViewController::searchDone() {
    view();
    // A pick of 10:15:42 is reported as 10:15:00.
    const platform::Date moment = platform::Calendar::local().startOfMinute(datePicker->date());
    if (delegate_ != nullptr) {
        delegate_->playbackSearchByDate(moment);
    }
}

}  // namespace playback
