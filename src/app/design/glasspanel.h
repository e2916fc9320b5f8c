#pragma once

#include "common/appappearance.h"

#include <QImage>
#include <QMetaObject>
#include <QPainterPath>
#include <QPointer>
#include <QVector>
#include <QVBoxLayout>
#include <QWidget>

class AnimatedBackdropView;
class BackdropBandsFollower;
class DropShadowUnderlay;

// A card of frosted glass: its content inset by `padding`, a faint diagonal
// tint over a frosted backing, two hairline borders on the same edge and a
// soft drop shadow.
//
// The frosted backing: over an AnimatedBackdropView the panel repaints the
// backdrop's own layers beneath itself without the fine line mesh (a blur of
// that radius would smooth the hairlines away while the soft gradients and
// drifting bands, already blurred, would look the same) and lays a thin
// appearance tint over it; elsewhere it lays the tint over the window colour.
// Over a backdrop the panel paints every pixel of its rectangle itself (its
// corners show the backdrop and its own shadow), so nothing beneath it is
// painted again when the bands move; it repaints where the backdrop says a
// band moved, and draws the bands where the backdrop shows them.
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
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void ensureShadow();
    void updateOpacity();
    // Follows the backdrop it lies over: opaque over one, and told where its bands move.
    void followBackdrop();
    void paintOverBackdrop(QPainter &p, const QRegion &region, AnimatedBackdropView *backdrop, AppColorScheme scheme);

    struct Ground
    {
        quint64 generation = 0;
        QPoint position;
        QSize size;
        AppColorScheme scheme = AppColorScheme::light;
        QImage image;
    };
    Ground m_ground;
    // The parts of the corner squares outside the rounded body.
    struct Corners
    {
        QSize size;
        double radius = 0;
        QVector<QRect> squares;
        QVector<QPainterPath> outside;
    };
    Corners m_corners;

    // Where this panel shows the backdrop's bands.
    BackdropBandsFollower *m_bands;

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
