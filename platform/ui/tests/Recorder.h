// A screen that writes each lifecycle call it hears into a shared log ("A.willAppear").
#pragma once

#include "platform/ui/ViewController.h"

#include <string>
#include <vector>

namespace uitest {

using Log = std::vector<std::string>;

class RecordingController : public platform::ui::ViewController {
public:
    // Keeps a reference to the log, so the log must outlive the controller. Controllers given the
    // same log write into one sequence, which lets a test check the order of calls across screens.
    RecordingController(std::string name, Log& log, QString nibName = {})
        : ViewController(std::move(nibName)), name_(std::move(name)), log_(log) {}
    int loads = 0;
    int layouts = 0;

protected:
    void viewDidLoad() override {
        ++loads;
        log_.push_back(name_ + ".didLoad");
    }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }
    // Layout passes are counted in layouts and not logged, so however many of them run, an
    // expected sequence of lifecycle calls stays the same.
    void viewWillLayoutSubviews() override { ++layouts; }

private:
    std::string name_;
    Log& log_;
};

}  // namespace uitest
