/*
 * Builds the screen's view in code and turns button touches into pushed screens. loadView creates
 * the fixed buttons and one more for each registered entry, and viewDidLoad gives the fixed ones
 * their texts. The touches end in push(), which empties the title before it hands the new screen
 * to the navigation controller; viewWillAppear puts the title back on return.
 */
#include "AddCameraViewController.h"

#include "AppWidgets.h"
#include "BatchAddDeviceIPViewController.h"
#include "ManualAddDeviceIPViewController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"

namespace adding {

namespace {
QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// One list for the whole process, built on first use. The public getter hands it out as const, so
// setExtraEntries is the way to change it.
std::vector<AddCameraViewController::ExtraEntry>& registeredEntries() {
    static std::vector<AddCameraViewController::ExtraEntry> entries;
    return entries;
}
}  // namespace

// The entries are read in loadView, so a screen whose view is already loaded keeps the buttons it
// has.
void AddCameraViewController::setExtraEntries(std::vector<ExtraEntry> entries) {
    registeredEntries() = std::move(entries);
}

const std::vector<AddCameraViewController::ExtraEntry>& AddCameraViewController::extraEntries() {
    return registeredEntries();
}

QString AddCameraViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("AddCameraViewController"));
}

AddCameraViewController::AddCameraViewController(QString nibName) : ViewController(std::move(nibName)) {}

void AddCameraViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("AddCameraView"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::ButtonText, Qt::white);
    root->setPalette(palette);
    batchAddButton = new platform::ui::Button(root);
    batchAddButton->setObjectName(QStringLiteral("batchAddButton"));
    batchAddButton->setGeometry(20, 40, 280, 44);
    manualAddButton = new platform::ui::Button(root);
    manualAddButton->setObjectName(QStringLiteral("manualAddButton"));
    manualAddButton->setGeometry(20, 100, 280, 44);
    // The button is also the context object, so the connection ends with the button.
    QObject::connect(batchAddButton, &QAbstractButton::clicked, batchAddButton,
                     [this] { batchAddCameraButtonDidTouch(); });
    QObject::connect(manualAddButton, &QAbstractButton::clicked, manualAddButton,
                     [this] { manualAddCameraButtonDidTouch(); });
    // The fixed buttons stand at 40 and 100, and the extra ones continue in the same step of 60
    // (44 high, 16 apart): 160, 220, 280.
    int y = 160;
    for (const ExtraEntry& entry : extraEntries()) {
        auto* button = new platform::ui::Button(root);
        button->setGeometry(20, y, 280, 44);
        button->setTitle(entry.title);
        y += 60;
        // The closure keeps its own copy of make, so replacing the registered entries later does
        // not affect this button. With an empty function a touch does nothing.
        QObject::connect(button, &QAbstractButton::clicked, button, [this, make = entry.make] {
            if (make) {
                push(make());
            }
        });
        extraButtons.push_back(button);
    }
    setView(root);
}

void AddCameraViewController::viewDidLoad() {
    batchAddButton->setTitle(localized("add_from_list"));
    manualAddButton->setTitle(localized("add_devices_manually"));
}

// Set on each appearance and not once on loading, because push() empties it.
void AddCameraViewController::viewWillAppear(bool) { setTitle(localized("add_devices")); }

void AddCameraViewController::push(std::shared_ptr<platform::ui::ViewController> screen) {
    auto* navigation = navigationController();
    // Leaves before the title is emptied: without a navigation controller nothing would cover this
    // screen and bring the title back.
    if (navigation == nullptr) {
        return;
    }
    setTitle(QString());
    navigation->pushViewController(std::move(screen), true);
}

void AddCameraViewController::batchAddCameraButtonDidTouch() {
    push(std::make_shared<BatchAddDeviceIPViewController>(BatchAddDeviceIPViewController::nibNameForIdiom()));
}

void AddCameraViewController::manualAddCameraButtonDidTouch() {
    push(std::make_shared<ManualAddDeviceIPViewController>(ManualAddDeviceIPViewController::nibNameForIdiom()));
}

void AddCameraViewController::back() {
    if (auto* navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

}  // namespace adding
