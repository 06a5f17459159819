// The small screen in which the user picks the moment a recording plays from: a date-and-time
// picker, the chosen moment in words, its distance from now ("1 year 2 months 5 minutes ago",
// or "Now" under a minute) and a "Playback" button that hands the moment, at the start of its
// minute, to the delegate. Its owner shows it in a popover, keeps it for its own life and
// dismisses the popover when it hears the result; the screen never closes itself.
//
// "Now" comes from an injectable clock, so tests fix it. Main thread only.
#pragma once

#include "platform/Calendar.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QString>

#include <functional>

namespace playback {

// Called only where the delegate defines it; the default does nothing.
class PlaybackSearchViewControllerDelegate {
public:
    virtual ~PlaybackSearchViewControllerDelegate() = default;
    // The chosen moment, at the start of its minute in the local calendar.
    virtual void playbackSearchByDate(platform::Date /*date*/) {}
};

// The distance label's text for the fields of the difference from now to the picked moment (as
// Calendar::difference gives them): "Now" when all five are 0, else one localised part per
// non-zero field (singular key for 1, plural otherwise, with the absolute value), then "ago"
// when the moment lies before now or "after" when it lies after.
QString distanceText(const platform::DateComponents& fromNow);

// The picture every bar of the screen shows behind its items: one white point, stretched.
QImage whiteBarImage();

class PlaybackSearchViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kNibName = "PlaybackSearchViewController";
    static constexpr const char* kDatePattern = "EEE, MMMM dd, yyyy hh:mm a";

    explicit PlaybackSearchViewController(QString nibName = QString::fromLatin1(kNibName));

    void setDelegate(PlaybackSearchViewControllerDelegate* delegate) { delegate_ = delegate; }
    PlaybackSearchViewControllerDelegate* delegate() const { return delegate_; }
    // Where "now" comes from; the system clock unless set.
    void setNow(std::function<platform::Date()> now) { now_ = std::move(now); }

    // The picker moved.
    void updateSelectedDateLabel();
    // Rewrites both labels from the picker.
    void setDateLabel();
    // The button: reports the picker's moment, at the start of its minute, to the delegate.
    void searchDone();

    // Outlets.
    platform::ui::DatePicker* datePicker = nullptr;
    QLabel* selectedDateLabel = nullptr;
    QLabel* differDateLabel = nullptr;
    platform::ui::Toolbar* toolbar = nullptr;
    // The toolbar's one button.
    platform::ui::Button* playbackButton() const;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    platform::Date now() const;
    PlaybackSearchViewControllerDelegate* delegate_ = nullptr;
    std::function<platform::Date()> now_;
};

}  // namespace playback
