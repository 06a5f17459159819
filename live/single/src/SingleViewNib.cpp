// The interface files of the single-camera screen and the preset picker, as builder functions:
// the video area with the picture behind the video, the two information strips with their
// labels, the picture-in-picture views, and the picker's scroll view and not-available label.
#include "PTZPresetViewController.h"
#include "SingleArt.h"
#include "SingleView.h"

#include "platform/ui/Nib.h"

namespace livesingle {

using namespace platform::ui;

namespace {

// Only the root goes into the returned list, because every other view built here is a child widget
// of it and is reached and deleted through it.
nib::Objects single(QObject* object) {
    nib::Objects objects;
    objects.emplace_back(object);
    return objects;
}

// The label is sized once from the strip's current width, so the strip must have its geometry
// before this call. On the phone's 320-wide strip with left 56, the label is 320 - 56 - 8 = 256
// wide.
QLabel* stripLabel(QWidget* strip, int left) {
    auto* label = new QLabel(strip);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setGeometry(left, 0, strip->width() - left - 8, strip->height());
    return label;
}

// Builds one widget tree for both sizes and hands the named views to the owner. Siblings created
// later are stacked above earlier ones, so the order of the blocks below is also the drawing
// order.
nib::Objects singleView(ViewController* owner, bool pad) {
    const int side = pad ? 768 : 320;
    auto* root = new QWidget;
    root->resize(side, pad ? 1024 : 568);
    root->setStyleSheet(QStringLiteral("background: #101010;"));
    root->setAutoFillBackground(true);

    auto* video = new QWidget(root);
    // A 4:3 area across the full width: 320 x 240 on the phone, 768 x 576 on the pad.
    video->setGeometry(0, 0, side, side * 3 / 4);
    auto* picture = new ImageView(video);
    fillParent(*picture);

    const int button = pad ? 61 : 48;
    auto* info = new QWidget(root);
    // The strip starts 20 below the video: y is 260 on the phone and 596 on the pad.
    info->setGeometry(0, side * 3 / 4 + 20, side, button);
    info->setStyleSheet(QStringLiteral("background: black;"));
    auto* infoLabel = stripLabel(info, button + 8);
    auto* infoLandscape = new QWidget(root);
    // This strip lies over the video's top left corner rather than below it, so it starts hidden
    // and the strip under the video is the one shown at first.
    infoLandscape->setGeometry(0, 0, pad ? 260 : 200, button);
    infoLandscape->setStyleSheet(QStringLiteral("background: black;"));
    auto* infoLabelLandscape = stripLabel(infoLandscape, button + 8);
    infoLandscape->hide();

    // The PIP overlay in the video's top right corner: the whole picture and, inside it, the part
    // on screen.
    const QSize pip = pad ? QSize(160, 120) : QSize(96, 72);
    auto* pipBackground = new QWidget(root);
    // Set 8 in from the right and top edges: x is 320 - 96 - 8 = 216 on the phone and 768 - 160 -
    // 8 = 600 on the pad.
    pipBackground->setGeometry(side - pip.width() - 8, 8, pip.width(), pip.height());
    pipBackground->setStyleSheet(QStringLiteral("background: rgba(0,0,0,120); border: 1px solid white;"));
    pipBackground->hide();
    auto* pipArea = new QWidget(root);
    // A sibling of the background, not its child, so its geometry is in the root's coordinates. It
    // starts as the full overlay rectangle.
    pipArea->setGeometry(pipBackground->geometry());
    pipArea->setStyleSheet(QStringLiteral("background: transparent; border: 2px solid #0dadb7;"));
    pipArea->hide();
    // In the same place, the overviews of the dewarped fisheye view types "1P" and "1R".
    auto* pip1P = new ImageView(art::image("pip_fisheye_1p.png"), root);
    pip1P->setGeometry(pipBackground->geometry());
    pip1P->hide();
    auto* pip1R = new ImageView(art::image("pip_fisheye_1r.png"), root);
    pip1R->setGeometry(pipBackground->geometry());
    pip1R->hide();

    // The view pointers are filled before setView, so anything that runs from setView on can
    // already use them.
    if (auto* c = dynamic_cast<SingleView*>(owner)) {
        c->backgroundView = video;
        c->backgroundImageView = picture;
        c->infoView = info;
        c->infoViewLandscape = infoLandscape;
        c->infoLabel = infoLabel;
        c->infoLabelLandscape = infoLabelLandscape;
        c->pipBackground = pipBackground;
        c->pipArea = pipArea;
        c->pipFisheye1P = pip1P;
        c->pipFisheye1R = pip1R;
        c->setView(root);
    } else if (owner != nullptr) {
        // Another kind of owner gets the view but none of the pointers; a null owner gets nothing,
        // and the caller has the root only through the returned list.
        owner->setView(root);
    }
    return single(root);
}

nib::Objects presetPicker(ViewController* owner) {
    auto* root = new QWidget;
    root->resize(240, 300);
    auto* scroll = new ScrollView(root);
    scroll->setGeometry(root->rect());
    auto* label = new QLabel(root);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    // The label covers the same rectangle as the scroll view and is created after it, so its
    // centred text is drawn on top.
    label->setGeometry(root->rect());
    // Unlike singleView, an owner of another type is not given the root here.
    if (auto* c = dynamic_cast<PTZPresetViewController*>(owner)) {
        c->scrollView = scroll;
        c->notAvailableLabel = label;
        c->setView(root);
    }
    return single(root);
}

}  // namespace

void registerSingleInterfaceFiles() {
    art::registerFolder();
    // The name registered last stands for all three: once it is there, the earlier two are as
    // well, and a repeated call adds nothing.
    if (nib::isRegistered(QStringLiteral("PTZPresetViewController"))) {
        return;
    }
    nib::registerBuilder(QStringLiteral("SingleView"), [](ViewController* o) { return singleView(o, false); });
    nib::registerBuilder(QStringLiteral("SingleViewiPad"), [](ViewController* o) { return singleView(o, true); });
    nib::registerBuilder(QStringLiteral("PTZPresetViewController"), [](ViewController* o) { return presetPicker(o); });
}

}  // namespace livesingle
