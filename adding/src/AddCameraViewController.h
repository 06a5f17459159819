// The first screen of adding a device: one button opens the list of devices found on the LAN,
// the other the form that adds a device by its address. Each pushes its screen with the nib of
// the idiom and empties this screen's title while the child is shown.
//
// A developer's build may register further entries (screens nothing else opens yet); each gets a
// button under the two, titled as registered, that pushes its screen the same way.
//
// Main thread only.
#pragma once

#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <functional>
#include <memory>
#include <vector>

namespace adding {

class AddCameraViewController : public platform::ui::ViewController {
public:
    // "AddCameraViewControlleriPad" on a pad, "AddCameraViewController" otherwise.
    static QString nibNameForIdiom();
    explicit AddCameraViewController(QString nibName = nibNameForIdiom());

    void batchAddCameraButtonDidTouch();
    void manualAddCameraButtonDidTouch();
    void back();

    struct ExtraEntry {
        QString title;
        std::function<std::shared_ptr<platform::ui::ViewController>()> make;
    };
    // The entries of the screens made from now on (none by default).
    static void setExtraEntries(std::vector<ExtraEntry> entries);
    static const std::vector<ExtraEntry>& extraEntries();

    // Outlets.
    platform::ui::Button* batchAddButton = nullptr;
    platform::ui::Button* manualAddButton = nullptr;
    // The buttons of the extra entries, in their order.
    std::vector<platform::ui::Button*> extraButtons;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void push(std::shared_ptr<platform::ui::ViewController> screen);
};

}  // namespace adding
