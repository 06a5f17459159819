// One page of the credential screen: the device's address, a user name and a password field and
// the two apply buttons. The cell's tag is its page index plus 1 (0 while it shows no page).
//
// Main thread only.
#pragma once

#include "QNTRTextField.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"

#include <QLabel>

namespace adding {

class AuthenticationView : public platform::ui::CollectionViewCell {
public:
    // The fields' tags: Return moves from the user name to the password.
    static constexpr int kUsernameFieldTag = 1;
    static constexpr int kPasswordFieldTag = 2;

    // `pad`: the larger layout ("AuthenticationViewiPad").
    explicit AuthenticationView(bool pad, QWidget* parent = nullptr);

    // Outlets.
    QLabel* deviceLabel = nullptr;
    appwidgets::QNTRTextField* usernameField = nullptr;
    appwidgets::QNTRTextField* passwordField = nullptr;
    platform::ui::Button* applyToAllButton = nullptr;
    platform::ui::Button* applyButton = nullptr;

    void prepareForReuse() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    bool pad_;
};

}  // namespace adding
