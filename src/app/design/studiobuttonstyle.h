#pragma once

#include "design/murmopalette.h"
#include "design/murmotiming.h"

#include <QAbstractButton>
#include <QImage>
#include <QTimer>

class DropShadowUnderlay;

// The four colourings of a Studio button, in this order.
enum class StudioButtonTone { primary, secondary, muted, danger };

MurmoGradient background(StudioButtonTone tone);
MurmoColor foreground(StudioButtonTone tone);
MurmoColor border(StudioButtonTone tone);

// The look of the pages' buttons: a gradient fill with a border, an inner
// dark hairline, a soft shadow and a springy press. Pure description; a
// StudioButton draws with it.
struct StudioButtonStyle
{
    StudioButtonTone tone = StudioButtonTone::primary;
    // True: the button fills the width it is offered; false: label + insets.
    bool isWide = true;

    StudioButtonStyle(StudioButtonTone tone = StudioButtonTone::primary, bool isWide = true)
        : tone(tone), isWide(isWide) {}

    static constexpr double cornerRadius = 9;
    static constexpr double horizontalInset = 14;
    static constexpr double verticalInset = 10;
    static constexpr double hairlineInset = 1.5;
    static constexpr double hairlineWidth = 0.8;
    static constexpr double pressResponse = 0.22;
    static constexpr double pressDamping = 0.78;

    // What the press changes; `pressed` 0 (released) … 1 (pressed), values
    // in between while the spring runs.
    struct Effects
    {
        double scale;
        double opacity;
        double shadowOpacity;
        double shadowRadius;
        QPointF shadowOffset;
    };
    static Effects effects(double pressed);

    static QFont labelFont();
    // Label plus insets.
    QSizeF sizeFor(const QString &label) const;
    // Draws the button body and label into `rect` (scaled by the press, not
    // shadowed: the shadow is cast beneath by the owner).
    void paint(QPainter *painter, const QRectF &rect, const QString &label, double pressed,
               AppColorScheme scheme) const;
};

// A push button drawn in a StudioButtonStyle. While disabled every part of
// it is drawn faded and it shows no pointing hand, so a button that cannot
// act never looks as if it could.
class StudioButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr double disabledOpacity = 0.45;

    explicit StudioButton(const QString &text, StudioButtonStyle style = {}, QWidget *parent = nullptr);

    StudioButtonStyle buttonStyle() const { return m_style; }
    void setButtonStyle(StudioButtonStyle style);
    void setTone(StudioButtonTone tone) { setButtonStyle({ tone, m_style.isWide }); }
    // The press amount being drawn, 0 … 1 (springs after a change).
    double pressAmount() const { return m_press.value(); }
    // Only when it differs: a button set to what it shows does no layout.
    void setTextIfChanged(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How many times its look has been drawn afresh. At rest the drawing is
    // kept and laid again, so a repaint of the ground beneath it (a step of
    // the backdrop's bands) draws no fill, line or label.
    int lookDrawings() const { return m_lookDrawings; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void onPressedChanged();
    void step();
    void ensureShadow();
    void applyShadow();

    // What the resting drawing was made for; drawn anew when any differs.
    struct Look
    {
        QSize size;
        double dpr = 0;
        QString text;
        StudioButtonTone tone = StudioButtonTone::primary;
        bool enabled = true;
        AppColorScheme scheme = AppColorScheme::light;
        bool operator==(const Look &) const = default;
    };
    const QImage &restingLook();

    StudioButtonStyle m_style;
    MurmoAnimatedValue m_press;
    QImage m_resting;
    Look m_restingFor;
    int m_lookDrawings = 0;
    QTimer m_frames;
    DropShadowUnderlay *m_shadow = nullptr;
};
