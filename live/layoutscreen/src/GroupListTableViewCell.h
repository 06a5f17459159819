// A row of the group list: the group's icon, its name (a substation's under its parent's name),
// the current-group mark, and one swipe button on the right. Pressed, the row turns dark with
// white text.
//
// Also registers the list's interface files ("GroupListViewController" and
// "GroupListTableViewCell") and loads its texts. Main thread only.
#pragma once

#include "platform/ui/TableView.h"

#include <QImage>
#include <QString>

class QLabel;

namespace platform::ui {
class ImageView;
}

namespace livelayoutscreen {

class GroupListTableViewCell : public platform::ui::SwipeableTableViewCell {
public:
    explicit GroupListTableViewCell(QWidget* parent = nullptr);

    // Outlets (children of the cell's content).
    QLabel* label = nullptr;
    platform::ui::ImageView* deviceIcon = nullptr;
    platform::ui::ImageView* currentIcon = nullptr;

    void setHighlighted(bool highlighted) override;

protected:
    void layoutCell() override;
};

namespace grouplistui {

// Registers the two interface files and loads the list's texts; safe to call more than once.
void registerInterfaceFiles();
// The list's icons by picture name ("icon_list_server_lan.png" ...), drawn once and kept; a
// null image for a name the list does not use.
QImage icon(const QString& name);

}  // namespace grouplistui

}  // namespace livelayoutscreen
