// Shared by the table tests: a table shown as its own window (so window coordinates are the
// table's), fed by the test's data source, and destroyed before the widget tests' own tear-down.
#pragma once

#include "UITestSupport.h"

#include "platform/ui/TableView.h"

#include <memory>
#include <string>

namespace uitest {

class TableTest : public UITest {
protected:
    void TearDown() override {
        table.reset();
        UITest::TearDown();
    }

    // Makes the table of `size` with the cells of `identifier` made by `builder`, fed by `source`
    // and reporting to `delegate` (may be null), and shows it.
    void showTable(QSize size, const std::string& identifier, platform::ui::TableView::CellBuilder builder,
                   platform::ui::TableViewDataSource* source, platform::ui::TableViewDelegate* delegate) {
        table = std::make_unique<platform::ui::TableView>();
        table->resize(size);
        table->registerCellBuilder(identifier, std::move(builder));
        table->setTableDelegate(delegate);
        table->setDataSource(source);
        table->show();
        settle();
        ASSERT_NE(table->windowHandle(), nullptr);
    }

    std::unique_ptr<platform::ui::TableView> table;
};

}  // namespace uitest
