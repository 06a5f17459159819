// The application widgets' tests: a key window whose base view is a bright, even colour, so a
// test can see what an overlay does to what lies beneath.
#pragma once

#include "AppWidgets.h"
#include "UITestSupport.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <QPalette>

namespace widgettest {

inline const QColor kBeneath(0xe0, 0xd0, 0x40);

class WidgetTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        appwidgets::loadResources();
    }

    // A key window of `size` whose root screen paints kBeneath; returns the root screen.
    std::shared_ptr<platform::ui::ViewController> makeScreen(QSize size = {320, 568}) {
        platform::ui::Window& window = makeWindow(size);
        auto root = std::make_shared<platform::ui::ViewController>();
        QWidget* view = root->view();
        view->setAutoFillBackground(true);
        QPalette p = view->palette();
        p.setColor(QPalette::Window, kBeneath);
        view->setPalette(p);
        window.setRootViewController(root);
        settle();
        return root;
    }

    // The first child widget of `parent` that is a T, depth first (nullptr when none).
    template <typename T>
    static T* find(QWidget& parent) {
        return parent.findChild<T*>();
    }
};

}  // namespace widgettest
