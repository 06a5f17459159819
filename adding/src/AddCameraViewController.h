// The first screen of adding a device: one button opens the list of devices found on the LAN,
// the other the form that adds a device by its address. Each pushes its screen with the nib of
// the idiom and empties this screen's title while the child is shown.
//
// Main thread only.
#pragma once

#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace adding {

class AddCameraViewController : public platform::ui::ViewController {
public:
    // "AddCameraViewControlleriPad" on a pad, "AddCameraViewController" otherwise.
    static QString nibNameForIdiom();
    explicit AddCameraViewController(QString nibName = nibNameForIdiom());

    void batchAddCameraButtonDidTouch();
    void manualAddCameraButtonDidTouch();
    void back();

    // Outlets.
    platform::ui::Button* batchAddButton = nullptr;
    platform::ui::Button* manualAddButton = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void push(std::shared_ptr<platform::ui::ViewController> screen);
};

}  // namespace adding
