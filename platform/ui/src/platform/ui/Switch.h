// An on/off switch: a rounded track with a knob, tinted when on. A click (or Space while it has
// the focus) flips it and calls the value-changed callback with the new state; setOn() in code
// calls nobody. A disabled switch keeps its state, draws dimmed and takes no clicks.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace platform::ui {

class Switch : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on);
    void setValueChangedBlock(std::function<void(bool)> block) { valueChanged_ = std::move(block); }
    void setOnTintColor(const QColor& colour);
    QColor onTintColor() const { return onTint_; }

    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(bool)> valueChanged_;
    QColor onTint_{0x0d, 0xad, 0xb7};
};

}  // namespace platform::ui
