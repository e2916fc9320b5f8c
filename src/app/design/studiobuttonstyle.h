#pragma once

#include "design/murmopalette.h"
#include "design/murmotiming.h"

#include <QAbstractButton>
#include <QImage>
#include <QTimer>

class DropShadowUnderlay;

// The colourings of a button. The first four are the Studio pages' gradient
// fills; the others are flat: `prominent` filled with the frost tint,
// `bordered` a faint fill with a hairline outline, `plain` only lit under
// the pointer, `faint` the same with a dimmer label.
enum class StudioButtonTone { primary, secondary, muted, danger, prominent, bordered, plain, faint };

// The sizes a page needs: the Studio pages' own, the History page's compact
// buttons, the Templates page's small one, the tray popup's rows (its large
// first one and its small framed one) and a button that is only a symbol.
enum class StudioButtonSize { regular, compact, small, menuLarge, menu, menuSmall, symbolOnly };

MurmoGradient background(StudioButtonTone tone);
MurmoColor foreground(StudioButtonTone tone);
MurmoColor border(StudioButtonTone tone);

// How every button of the application looks: its fill and outline, label,
// symbol and key hint, in a tone and a size, for the state it is in. Pure
// description; a StudioButton draws with it.
struct StudioButtonStyle
{
    StudioButtonTone tone = StudioButtonTone::primary;
    // True: the button fills the width it is offered; false: label + insets.
    bool isWide = true;
    StudioButtonSize size = StudioButtonSize::regular;

    StudioButtonStyle(StudioButtonTone tone = StudioButtonTone::primary, bool isWide = true,
                      StudioButtonSize size = StudioButtonSize::regular)
        : tone(tone), isWide(isWide), size(size) {}

    // The regular size's measures.
    static constexpr double cornerRadius = 9;
    static constexpr double horizontalInset = 14;
    static constexpr double verticalInset = 10;
    static constexpr double hairlineInset = 1.5;
    static constexpr double hairlineWidth = 0.8;
    static constexpr double pressResponse = 0.22;
    static constexpr double pressDamping = 0.78;

    struct Metrics
    {
        double cornerRadius;
        double horizontalInset;
        double verticalInset;
        // How faded every part is while disabled.
        double disabledOpacity;
        // How faded while held down; 1 where the press shows otherwise.
        double downOpacity;
        // An inner dark hairline, a soft shadow and a springy press.
        bool raised;
        // Lights up under the pointer.
        bool hover;
    };
    Metrics metrics() const;

    // What the press changes on a raised button; `pressed` 0 (released) … 1
    // (pressed), values in between while the spring runs.
    struct Effects
    {
        double scale;
        double opacity;
        double shadowOpacity;
        double shadowRadius;
        QPointF shadowOffset;
    };
    static Effects effects(double pressed);

    // The regular size's label font.
    static QFont labelFont();
    // This size's.
    QFont font() const;
    // The side of a symbol beside the label.
    double symbolSide() const;

    // What a button shows: a label, optionally a symbol before it and a key
    // hint at its end. A label with neither is centred.
    struct Content
    {
        QString text;
        QString symbol;
        QString hint;
        bool operator==(const Content &) const = default;
    };
    struct State
    {
        // 0 … 1, on a raised button.
        double pressed = 0;
        bool enabled = true;
        bool down = false;
        bool hovered = false;
        bool focused = false;
        bool operator==(const State &) const = default;
    };

    // Content plus insets.
    QSizeF sizeFor(const Content &content) const;
    QSizeF sizeFor(const QString &label) const { return sizeFor(Content{ label, {}, {} }); }
    // Draws the button into `rect` (a raised one scaled by the press, not
    // shadowed: the shadow is cast beneath by the owner), with the focus
    // ring while `state.focused`.
    void paint(QPainter *painter, const QRectF &rect, const Content &content, const State &state,
               AppColorScheme scheme) const;
    void paint(QPainter *painter, const QRectF &rect, const QString &label, double pressed,
               AppColorScheme scheme) const
    {
        paint(painter, rect, Content{ label, {}, {} }, State{ pressed }, scheme);
    }
};

// A push button drawn in a StudioButtonStyle. While disabled every part of
// it is drawn faded and it shows no pointing hand, so a button that cannot
// act never looks as if it could.
class StudioButton : public QAbstractButton
{
    Q_OBJECT

public:
    // The regular size's fade.
    static constexpr double disabledOpacity = 0.45;

    explicit StudioButton(const QString &text, StudioButtonStyle style = {}, QWidget *parent = nullptr);

    StudioButtonStyle buttonStyle() const { return m_style; }
    void setButtonStyle(StudioButtonStyle style);
    void setTone(StudioButtonTone tone) { setButtonStyle({ tone, m_style.isWide, m_style.size }); }
    // The press amount being drawn, 0 … 1 (springs after a change).
    double pressAmount() const { return m_press.value(); }
    // Only when it differs: a button set to what it shows does no layout.
    void setTextIfChanged(const QString &text);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // A key hint shown at the end, as text only.
    QString hint() const { return m_hint; }
    void setHint(const QString &hint);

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
    void applyStyle();
    void onPressedChanged();
    void step();
    void ensureShadow();
    void applyShadow();
    StudioButtonStyle::Content content() const { return { text(), m_symbol, m_hint }; }
    StudioButtonStyle::State state() const;

    // What the resting drawing was made for; drawn anew when any differs.
    struct Look
    {
        QSize size;
        double dpr = 0;
        StudioButtonStyle::Content content;
        StudioButtonTone tone = StudioButtonTone::primary;
        StudioButtonSize buttonSize = StudioButtonSize::regular;
        StudioButtonStyle::State state;
        AppColorScheme scheme = AppColorScheme::light;
        bool operator==(const Look &) const = default;
    };
    const QImage &restingLook();

    StudioButtonStyle m_style;
    QString m_symbol;
    QString m_hint;
    MurmoAnimatedValue m_press;
    QImage m_resting;
    Look m_restingFor;
    int m_lookDrawings = 0;
    QTimer m_frames;
    DropShadowUnderlay *m_shadow = nullptr;
};
