#pragma once

#include "common/appappearance.h"

#include <QColor>
#include <QGradient>
#include <QObject>
#include <QPalette>
#include <QRectF>
#include <QVector>

#include <optional>

class QWidget;

// A colour that is only a pair until it is drawn: the light or dark value is
// picked at paint time, against the scheme of the widget being painted, so
// switching the appearance re-colours everything on its next paint without
// making any colour again.
class MurmoColor
{
public:
    constexpr MurmoColor(double lightRed, double lightGreen, double lightBlue, double lightAlpha,
                         double darkRed, double darkGreen, double darkBlue, double darkAlpha)
        : m_light{ lightRed, lightGreen, lightBlue, lightAlpha }
        , m_dark{ darkRed, darkGreen, darkBlue, darkAlpha }
    {
    }

    // The fixed sRGB value for one scheme.
    QColor light() const { return m_light.toColor(); }
    QColor dark() const { return m_dark.toColor(); }
    QColor resolved(AppColorScheme scheme) const
    {
        return scheme == AppColorScheme::dark ? dark() : light();
    }
    // Against the scheme the widget (or, without one, the application) draws in.
    QColor resolved(const QWidget *widget = nullptr) const;

    // The same pair with both alphas multiplied by `factor`.
    MurmoColor opacity(double factor) const
    {
        MurmoColor c = *this;
        c.m_light.a *= factor;
        c.m_dark.a *= factor;
        return c;
    }

    static constexpr MurmoColor fixed(double red, double green, double blue, double alpha = 1.0)
    {
        return MurmoColor(red, green, blue, alpha, red, green, blue, alpha);
    }

    bool operator==(const MurmoColor &other) const
    {
        return m_light == other.m_light && m_dark == other.m_dark;
    }

private:
    struct Components
    {
        double r, g, b, a;
        QColor toColor() const { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
        bool operator==(const Components &) const = default;
    };
    Components m_light;
    Components m_dark;
};

// Stops spaced evenly from 0 to 1, run from the top-leading to the
// bottom-trailing corner of whatever they fill unless told otherwise.
class MurmoGradient
{
public:
    MurmoGradient(std::initializer_list<MurmoColor> colors) : m_colors(colors) {}
    explicit MurmoGradient(QVector<MurmoColor> colors) : m_colors(std::move(colors)) {}

    const QVector<MurmoColor> &colors() const { return m_colors; }
    QGradientStops stops(AppColorScheme scheme) const;
    // Top-leading to bottom-trailing corner of `rect`.
    QLinearGradient diagonal(const QRectF &rect, AppColorScheme scheme) const;
    QLinearGradient between(QPointF start, QPointF end, AppColorScheme scheme) const;

private:
    QVector<MurmoColor> m_colors;
};

// Tells interested widgets that the scheme the application draws in changed.
class MurmoAppearanceNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void colorSchemeChanged(AppColorScheme scheme);
};

// The shared monochrome palette and the light/dark state it resolves against.
// Colours and gradients are made once, on first use, and never change.
class MurmoPalette
{
public:
    MurmoPalette() = delete;

    static const MurmoColor &ink();
    static const MurmoColor &graphite();
    static const MurmoColor &slate();
    static const MurmoColor &smoke();
    static const MurmoColor &cloud();
    static const MurmoColor &frost();
    static const MurmoColor &panelFill();
    static const MurmoColor &panelSecondaryFill();
    static const MurmoColor &panelStroke();
    static const MurmoColor &panelEdgeStroke();
    static const MurmoColor &panelInnerShadow();
    static const MurmoColor &focusFill();
    static const MurmoColor &focusStroke();
    static const MurmoColor &surfaceFill();
    static const MurmoColor &surfaceStroke();
    static const MurmoColor &chipFill();
    static const MurmoColor &chipStroke();
    static const MurmoColor &keycapFill();
    static const MurmoColor &keycapStroke();
    static const MurmoColor &editorFill();
    static const MurmoColor &editorStroke();
    static const MurmoColor &subtleFill();
    static const MurmoColor &backdropVeilStrong();
    static const MurmoColor &backdropVeilSoft();
    static const MurmoColor &backdropSweepStrong();
    static const MurmoColor &backdropSweepSoft();
    static const MurmoColor &backdropMesh();
    static const MurmoColor &backdropVignette();

    static const MurmoGradient &backgroundGradient();
    static const MurmoGradient &accentGradient();

    // The desktop framework's standard text colours for the two appearances
    // (primary, secondary and placeholder labels), beside the named palette.
    static const MurmoColor &primaryLabel();
    static const MurmoColor &secondaryLabel();
    static const MurmoColor &placeholderLabel();

    // Every named colour with its name, in declaration order.
    struct NamedColor
    {
        const char *name;
        const MurmoColor *color;
    };
    static const QVector<NamedColor> &allColors();

    // The user's choice. `system` follows the desktop (see SystemColorScheme).
    static void setAppearance(AppAppearance appearance);
    static AppAppearance appearance();
    // What the desktop prefers; fed by SystemColorScheme, light until told.
    static void setSystemColorScheme(AppColorScheme scheme);
    static AppColorScheme systemColorScheme();
    // The scheme the application draws in now.
    static AppColorScheme colorScheme();
    // The scheme a widget draws in: the nearest forced scheme among it and
    // its ancestors (setColorSchemeOverride), else the application's.
    static AppColorScheme colorScheme(const QWidget *widget);
    static void setColorSchemeOverride(QWidget *widget, std::optional<AppColorScheme> scheme);

    static MurmoAppearanceNotifier *notifier();

    // Whether the application palette is Murmo's own (set for the stock
    // widgets) rather than the desktop's; false until told.
    static void setApplicationPaletteIsOwn(bool own);
    static bool applicationPaletteIsOwn();

    // A Qt palette whose text and window roles match the scheme, for standard
    // widgets (line edits, labels) placed on palette-coloured surfaces. The
    // selection is the frost tint below, under the ordinary text colour.
    static QPalette qtPalette(AppColorScheme scheme);
    // What is selected in lists, menus and text: frost laid thinly over the
    // base, so the selected item keeps its ordinary text colour.
    static QColor selectionTint(AppColorScheme scheme);
    // Gives `window` the Qt palette of the scheme it draws in, now and after
    // every change of the application's scheme.
    static void followAppearance(QWidget *window);
};
