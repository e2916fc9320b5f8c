#pragma once

#include <QVBoxLayout>
#include <QWidget>

class BackdropSurface;
class DropShadowUnderlay;

// A card of frosted glass: its content inset by `padding`, a faint diagonal
// tint over a frosted backing, two hairline borders on the same edge and a
// soft drop shadow.
//
// Over an AnimatedBackdropView the frosted backing is the backdrop's own
// ground beneath the panel without the fine line mesh (a blur of that
// radius would smooth the hairlines away while the soft gradients and the
// drifting bands, already blurred, would look the same) with a thin
// appearance tint over it, drawn as a BackdropSurface; elsewhere the tint
// lies over the window colour.
class GlassPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double padding READ padding CONSTANT)
    Q_PROPERTY(double cornerRadius READ cornerRadius CONSTANT)

public:
    static constexpr double defaultPadding = 18;
    static constexpr double defaultCornerRadius = 12;

    explicit GlassPanel(QWidget *parent = nullptr, double padding = defaultPadding,
                        double cornerRadius = defaultCornerRadius);

    double padding() const { return m_padding; }
    double cornerRadius() const { return m_cornerRadius; }
    // The panel's layout; its margins are the padding.
    QVBoxLayout *contentLayout() const { return m_layout; }
    DropShadowUnderlay *shadow() const { return m_shadow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void ensureShadow();

    BackdropSurface *m_surface;
    double m_padding;
    double m_cornerRadius;
    QVBoxLayout *m_layout;
    DropShadowUnderlay *m_shadow = nullptr;
};

// Wraps `content` in a glass panel (padding 18 and corner radius 12 unless
// given) and returns the panel; the panel takes the content's place in its
// parent, if it had one.
GlassPanel *glassPanel(QWidget *content, double padding = GlassPanel::defaultPadding,
                       double cornerRadius = GlassPanel::defaultCornerRadius);
