/*
 * Feeds a one-column picker from a list of options fixed at construction and passes the chosen row
 * on. Once the view is loaded, the controller styles the toolbar and makes itself the picker's
 * data source, and the picker asks it for counts and titles. Rows are indexes into the option list
 * throughout, so the delegate can find the full option, including the part the picker does not
 * show.
 */
#include "OptionPickerViewController.h"

#include "AppWidgets.h"
#include "ColorCategories.h"

#include <climits>

namespace appwidgets {

using namespace platform::ui;

// The last plus decides: "C+++7" shows as "C++", "+7" as an empty text, and an option without a
// plus is shown whole.
QString optionTitle(const QString& option) {
    const qsizetype plus = option.lastIndexOf(u'+');
    return plus >= 0 ? option.left(plus) : option;
}

OptionPickerViewController::OptionPickerViewController(const QString& nibName,
                                                       const std::optional<QStringList>& options,
                                                       OptionPickerViewControllerDelegate* delegate)
    : ViewController(nibName), options_(options.value_or(QStringList())), delegate_(delegate) {
    loadResources();
}

void OptionPickerViewController::viewDidLoad() {
    if (doneButton != nullptr) {
        doneButton->setTitle(localized(QStringLiteral("Done")));
    }
    const QImage white = appcore::imageWithColor(appcore::colorWithHexString("#ffffff"));
    if (toolbar != nullptr) {
        toolbar->setBackgroundImage(white);
    }
    if (doneButton != nullptr) {
        for (ControlState state : {ControlState::Normal, ControlState::Highlighted, ControlState::Disabled}) {
            doneButton->setBackgroundImage(white, state);
        }
    }
    if (picker != nullptr) {
        picker->setDataSource(this);
        picker->reloadAllComponents();
    }
}

void OptionPickerViewController::selectRow(long row) {
    // Called for its effect: the picker outlet is set only when the interface file has been
    // loaded.
    view();
    // The bounds are checked before the cast, since a long may not fit an int.
    if (picker != nullptr && row >= 0 && row <= INT_MAX) {
        picker->selectRow(static_cast<int>(row), 0, true);
    }
}

void OptionPickerViewController::doneButtonDidTouch() {
    if (delegate_ == nullptr) {
        return;
    }
    // A missing picker is also reported as -1, so the delegate must check the row before indexing
    // with it.
    const long row = picker != nullptr ? picker->selectedRowInComponent(0) : -1;
    delegate_->optionPickerViewControllerDidFinishSelectRow(this, row);
}

int OptionPickerViewController::numberOfComponents(Picker*) { return 1; }

int OptionPickerViewController::numberOfRows(Picker*, int) { return static_cast<int>(options_.size()); }

QString OptionPickerViewController::titleForRow(Picker*, int row, int) {
    return row >= 0 && row < options_.size() ? optionTitle(options_[row]) : QString();
}

}  // namespace appwidgets
