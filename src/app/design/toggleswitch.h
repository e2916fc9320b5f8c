#pragma once

#include <QAbstractButton>

// An on/off switch: a round-ended track that takes the controls' tint while
// on, with a round knob `knobInset` points inside it, ringed while it shows
// the keyboard focus.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    ToggleSwitch(QSize size, double knobInset, QWidget *parent = nullptr);

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize m_size;
    double m_knobInset;
};
