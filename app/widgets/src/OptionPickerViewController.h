// A sheet with a one-column picker of texts and a toolbar with a Done button; Done reports the
// selected row (-1 when the picker has no rows) to the delegate, which removes the sheet.
// An option "name+id" shows as "name": only the part before its last "+" is shown.
//
// Main thread only.
#pragma once

#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QStringList>

#include <optional>

namespace appwidgets {

class OptionPickerViewController;

// Called only where the delegate defines it.
class OptionPickerViewControllerDelegate {
public:
    virtual ~OptionPickerViewControllerDelegate() = default;
    virtual void optionPickerViewControllerDidFinishSelectRow(OptionPickerViewController* /*picker*/, long /*row*/) {}
};

// The text a picker row shows for an option.
QString optionTitle(const QString& option);

class OptionPickerViewController : public platform::ui::ViewController, public platform::ui::PickerDataSource {
public:
    // `nibName` is normally "OptionPickerViewController"; no options means an empty list.
    OptionPickerViewController(const QString& nibName, const std::optional<QStringList>& options,
                               OptionPickerViewControllerDelegate* delegate);

    void selectRow(long row);
    void doneButtonDidTouch();
    const QStringList& options() const { return options_; }
    void setDelegate(OptionPickerViewControllerDelegate* delegate) { delegate_ = delegate; }

    int numberOfComponents(platform::ui::Picker* picker) override;
    int numberOfRows(platform::ui::Picker* picker, int component) override;
    QString titleForRow(platform::ui::Picker* picker, int row, int component) override;

    // Outlets, set by the interface file.
    platform::ui::Toolbar* toolbar = nullptr;
    platform::ui::Picker* picker = nullptr;
    platform::ui::Button* doneButton = nullptr;

protected:
    void viewDidLoad() override;

private:
    QStringList options_;
    OptionPickerViewControllerDelegate* delegate_;
};

}  // namespace appwidgets
