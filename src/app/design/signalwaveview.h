#pragma once

#include <QColor>
#include <QWidget>

// A compact level meter: a centred row of thin vertical bars in the caller's
// tint, tallest in the middle, following the level while active and showing
// a fixed resting pattern otherwise. Its drawing is a pure function of its
// four inputs; it has no animation of its own.
class SignalWaveView : public QWidget
{
    Q_OBJECT

public:
    SignalWaveView(bool isActive, double level, QColor tint, int bars = 28, QWidget *parent = nullptr);
    explicit SignalWaveView(QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    double level() const { return m_level; }
    QColor tint() const { return m_tint; }
    int bars() const { return m_bars; }
    void setActive(bool active);
    void setLevel(double level);
    void setTint(const QColor &tint);
    // A negative count is treated as zero.
    void setBars(int bars);

    static constexpr double barWidth = 5;
    static constexpr double barGap = 4;
    static constexpr double barCorner = 3;
    static constexpr double rowHeight = 76;
    static constexpr double verticalInset = 6;

    // Height in points of bar `index` of a row of `bars`.
    static double barHeight(bool isActive, double level, int bars, int index);
    double barHeight(int index) const { return barHeight(m_active, m_level, m_bars, index); }
    // Width the row of bars takes.
    static double rowWidth(int bars);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_active = false;
    double m_level = 0;
    QColor m_tint = Qt::white;
    int m_bars = 28;
};
