/*
 * Lets the adding module's popover work for the single-camera screen by translating between their
 * two pairs of interfaces. The popover's questions and choices come back to the same object, which
 * passes them on to the screen. Resolutions and output states flow from the screen's source, while
 * a chosen stream or output status goes to its delegate. With no source the lists are empty, and
 * with no delegate a choice is dropped.
 */
#include "SingleViewSettings.h"

#include "CameraSettingViewController.h"

#include <memory>
#include <optional>

namespace appshell {
namespace {

// The popover answering its own delegate and data-source calls from the single-camera screen's:
// the popover keeps them by pointer, so the two live and go together.
class SingleViewCameraSetting final : public adding::CameraSettingViewController,
                                      public livesingle::SettingsPopoverContent,
                                      private adding::CameraSettingViewControllerDelegate,
                                      private adding::CameraSettingViewControllerDataSource {
public:
    SingleViewCameraSetting(std::int64_t stream, livesingle::SettingsPopoverDelegate* screenDelegate,
                            livesingle::SettingsPopoverDataSource* screenSource)
        : adding::CameraSettingViewController(stream), screenDelegate_(screenDelegate), screenSource_(screenSource) {
        delegate = this;
        dataSource = this;
    }

    // The qualified name reaches the popover's own reload; a plain call would land in this
    // override again and recurse without end.
    void reloadDOTable() override { adding::CameraSettingViewController::reloadDOTable(); }

private:
    std::int64_t numberOfResolution() override {
        return screenSource_ != nullptr ? screenSource_->numberOfResolution() : 0;
    }
    std::optional<QString> titleOfResolution(std::int64_t index) override {
        if (screenSource_ == nullptr) {
            return std::nullopt;
        }
        QString title = screenSource_->titleOfResolution(index);
        // Only a null QString becomes "no title"; an empty but non-null one is passed on as an
        // empty title.
        return title.isNull() ? std::nullopt : std::optional<QString>(std::move(title));
    }
    std::int64_t numberOfDO() override { return screenSource_ != nullptr ? screenSource_->numberOfDO() : 0; }
    std::int64_t statusOfDO(std::int64_t index) override {
        return screenSource_ != nullptr ? screenSource_->statusOfDO(index) : 0;
    }
    void setStream(std::int64_t stream) override {
        if (screenDelegate_ != nullptr) {
            screenDelegate_->setStream(stream);
        }
    }
    void setDO(std::int64_t index, std::int64_t status) override {
        if (screenDelegate_ != nullptr) {
            screenDelegate_->setDO(index, status);
        }
    }

    // Both are borrowed from the screen. The null checks above cover an absent object, not a
    // destroyed one, so each must outlive the popover's calls.
    livesingle::SettingsPopoverDelegate* screenDelegate_;
    livesingle::SettingsPopoverDataSource* screenSource_;
};

}  // namespace

void joinSingleViewSettings(livesingle::SingleViewServices& services) {
    services.makeCameraSetting = [](std::int64_t stream, livesingle::SettingsPopoverDelegate* delegate,
                                    livesingle::SettingsPopoverDataSource* source) {
        return std::make_shared<SingleViewCameraSetting>(stream, delegate, source);
    };
}

}  // namespace appshell
