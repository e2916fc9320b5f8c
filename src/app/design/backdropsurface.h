#pragma once

#include "common/appappearance.h"
#include "design/animatedbackdropview.h"
#include "design/dropshadowunderlay.h"

#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QVector>

#include <functional>


// What lies beneath a surface of the Studio laid over the animated backdrop
// (a glass card, the sidebar), drawn in this one place.
//
// Over a backdrop the surface is opaque to Qt: it paints the backdrop
// beneath itself, so nothing below it is painted again when the bands
// move. Its still layers (the backdrop's ground beneath it and what the
// surface lays over that) are kept as one image while its place, size and
// appearance stay; the bands are drawn over them, dimmed by what the
// surface lets through, and moved on in steps of the surface's own (the
// less of them shows, the longer), by repainting only where a band was and
// where it now is. A rounded surface shows the backdrop and its own shadow
// in its corners. Moved off its backdrop, it paints the window colour once
// and turns translucent again.
class BackdropSurface : public QObject
{
    Q_OBJECT

public:
    struct Look
    {
        // The ground as the backdrop shows it, with the fine line mesh, or
        // without it (a frosted material would blur the hairlines away).
        bool mesh = true;
        // How much of the bands shows through the surface, 0 … 1.
        std::function<double(AppColorScheme)> bandVisibility;
        // What the surface lays over the ground, in its own coordinates;
        // kept with the ground.
        std::function<void(QPainter &, AppColorScheme)> stillLayers;
        // A rounded surface: the corner radius of its continuous corners,
        // and its edge, drawn again over what its corners show.
        double cornerRadius = 0;
        std::function<void(QPainter &, AppColorScheme)> edge;
    };

    BackdropSurface(QWidget *surface, Look look);

    // The shadow the surface casts: shown in its corners, since the
    // surface hides it from the underlay beneath.
    void setShadow(DropShadowUnderlay *shadow) { m_shadow = shadow; }

    // The backdrop the surface lies over now (checked anew), or null.
    AnimatedBackdropView *backdrop();

    // Paints `region` of the surface (its coordinates) as it shows over its
    // backdrop: true. False when it lies over none: nothing is painted then,
    // or, when it was moved off its backdrop since it was shown, the window
    // colour beneath this once.
    bool paint(QPainter &painter, const QRegion &region);

    // Where the surface shows the bands: the backdrop's own positions when
    // it was shown, moved on in the surface's steps since.
    const AnimatedBackdropView::BandPositions &bands(AnimatedBackdropView *backdrop);

signals:
    // The bands were moved on: `region` (the surface's coordinates) shows
    // them anew. The surface is repainted there.
    void moved(const QRegion &region);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Opaque over a backdrop, translucent elsewhere; told where its bands move.
    void follow();
    void onBandsMoved();
    void paintCorners(QPainter &painter, const QRegion &region, AnimatedBackdropView *backdrop, QPoint at,
                      AppColorScheme scheme);

    QWidget *m_surface;
    Look m_look;
    QPointer<DropShadowUnderlay> m_shadow;
    QPointer<AnimatedBackdropView> m_backdrop;
    QMetaObject::Connection m_connection;
    AnimatedBackdropView::BandPositions m_bands;
    bool m_bandsKnown = false;

    // The still layers, for the repaints where a band moved.
    struct Still
    {
        quint64 generation = 0;
        QPoint position;
        QSize size;
        AppColorScheme scheme = AppColorScheme::light;
        QImage image;
    };
    Still m_still;
    // The parts of the corner squares outside the rounded body.
    struct Corners
    {
        QSize size;
        QVector<QRect> squares;
        QVector<QPainterPath> outside;
    };
    Corners m_corners;
};
