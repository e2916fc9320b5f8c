#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QStringList>

class QPainter;

// The interface's symbols by their system symbol names ("mic.fill",
// "waveform.circle.fill", …), each a bundled SVG shape tinted by the caller.
// A name without an icon of its own draws a visible placeholder (a dashed
// square with a question mark), never nothing.
class MurmoSymbols
{
public:
    MurmoSymbols() = delete;

    // Every name with an icon of its own, sorted.
    static QStringList names();
    static bool contains(const QString &name);
    // The resource path of the name's SVG, or of the placeholder.
    static QString resourcePath(const QString &name);
    static QString placeholderName();

    // The shape rendered into a square of `size` device-independent pixels,
    // in `tint`, for `devicePixelRatio`. Cached.
    static QImage image(const QString &name, double size, const QColor &tint,
                        double devicePixelRatio = 1.0);
    // Forgets the rendered shapes; images still held elsewhere stay valid.
    static void releaseCachedImages();
    // Draws the shape centred in `rect` (fitted to its smaller side).
    static void paint(QPainter *painter, const QRectF &rect, const QString &name, const QColor &tint);
    // An icon for Qt's own controls (tray, menus), tinted.
    static QIcon icon(const QString &name, const QColor &tint = QColor(Qt::white));

    // The side of a symbol drawn beside text in the design's system font of
    // `fontSize` points, matching the height the glyphs of that size take.
    static double sizeForFont(double fontSize) { return fontSize * 1.12; }
};
