// The developer's screen that points the running application at another register server (for
// device rolling) and another cloud portal. The values live in memory only: the next launch
// starts without a register server and with the configured portal. Nothing is validated: a
// value is applied as typed, and failures show where it is used.
//
// Only builds with the debug settings have this screen (see appshell/DebugBuild.h).
//
// Main thread only.
#pragma once

#include "ScreenServices.h"

#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <cstdint>
#include <string_view>

namespace appscreens {

class DebugSettingViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kNibName = "DebugSettingViewController";

    explicit DebugSettingViewController(ScreenServices services);

    // Applies the three fields, restarts device rolling, sets the portal and closes the screen.
    void doneButtonDidTouch();

    // The port as typed, read like a C integer: optional blanks, an optional sign, the leading
    // digits; 0 when the text starts with no number; clamped to the 32-bit range.
    static std::int32_t portFromText(std::string_view text);

    // Outlets.
    platform::ui::TextField* registerServerAddressField = nullptr;
    platform::ui::TextField* registerServerPortField = nullptr;
    platform::ui::TextField* portalServerURLField = nullptr;
    platform::ui::Toolbar* toolbar = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    ScreenServices services_;
};

}  // namespace appscreens
