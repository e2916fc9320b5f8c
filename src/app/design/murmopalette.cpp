/*
 * Holds the process-wide appearance choice and the desktop's reported scheme, and from them the
 * scheme in effect. A setter that changes that scheme emits colorSchemeChanged through the shared
 * notifier and, in a widget application, repaints every widget. Palette colours are function-local
 * statics made on first call, and gradients spread their colours evenly. A widget can force its
 * own scheme through a dynamic property that colorScheme(widget) looks up on the widget and its
 * ancestors. qtPalette and followAppearance turn a scheme into a QPalette for a window.
 */
#include "design/murmopalette.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace {

// Dynamic property holding a scheme override as an int; a widget without it has no override.
const char *const kSchemeProperty = "murmoColorScheme";

// Mutable state shared by every setter and getter below; it starts as "follow the system" with a
// light system scheme.
struct AppearanceState
{
    AppAppearance appearance = AppAppearance::system;
    AppColorScheme system = AppColorScheme::light;
    bool ownApplicationPalette = false;
};

// A function-local static, so it is built on first use and never before.
AppearanceState &state()
{
    static AppearanceState s;
    return s;
}

AppColorScheme effectiveScheme()
{
    // The scheme named by the chosen appearance, or the system's when colorScheme returns no value
    // for that appearance.
    return colorScheme(state().appearance).value_or(state().system);
}

// `before` must be read before the state is written, or the comparison never sees a change;
// nothing is emitted or repainted when the scheme in effect stays the same.
void announceIfChanged(AppColorScheme before)
{
    const AppColorScheme after = effectiveScheme();
    if (after == before)
        return;
    emit MurmoPalette::notifier()->colorSchemeChanged(after);
    // Only a QApplication has widgets; a plain QCoreApplication gets the signal alone.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *w : widgets)
            w->update();
    }
}

} // namespace

QColor MurmoColor::resolved(const QWidget *widget) const
{
    return resolved(MurmoPalette::colorScheme(widget));
}

// Stops at even positions from 0 to 1: with three colours they fall at 0, 0.5 and 1. No colours
// give no stops.
QGradientStops MurmoGradient::stops(AppColorScheme scheme) const
{
    QGradientStops result;
    const int n = int(m_colors.size());
    for (int i = 0; i < n; ++i) {
        // With one colour n − 1 would be zero, so its stop is put at 0.
        const double position = n == 1 ? 0.0 : double(i) / double(n - 1);
        result.append({ position, m_colors.at(i).resolved(scheme) });
    }
    return result;
}

QLinearGradient MurmoGradient::diagonal(const QRectF &rect, AppColorScheme scheme) const
{
    return between(rect.topLeft(), rect.bottomRight(), scheme);
}

QLinearGradient MurmoGradient::between(QPointF start, QPointF end, AppColorScheme scheme) const
{
    QLinearGradient g(start, end);
    g.setStops(stops(scheme));
    return g;
}

// Defines one accessor per colour whose value is built once, on its first call, from the macro's
// arguments, and returned by reference for the rest of the program.
#define MURMO_COLOR(name, ...)                                  \
    const MurmoColor &MurmoPalette::name()                      \
    {                                                           \
        static const MurmoColor value(__VA_ARGS__);             \
        return value;                                           \
    }

// Light red, green, blue, alpha, then the dark ones.
MURMO_COLOR(ink, 0.98, 0.98, 0.985, 1, 0.02, 0.02, 0.03, 1)
MURMO_COLOR(graphite, 0.93, 0.93, 0.94, 1, 0.08, 0.08, 0.09, 1)
MURMO_COLOR(slate, 0.86, 0.86, 0.87, 1, 0.14, 0.14, 0.15, 1)
MURMO_COLOR(smoke, 0.34, 0.34, 0.36, 1, 0.56, 0.56, 0.58, 1)
MURMO_COLOR(cloud, 0.2, 0.2, 0.22, 1, 0.84, 0.84, 0.86, 1)
MURMO_COLOR(frost, 0.08, 0.08, 0.1, 1, 0.97, 0.97, 0.98, 1)
MURMO_COLOR(panelFill, 0, 0, 0, 0.06, 1, 1, 1, 0.06)
MURMO_COLOR(panelSecondaryFill, 0, 0, 0, 0.02, 1, 1, 1, 0.015)
MURMO_COLOR(panelStroke, 0, 0, 0, 0.18, 1, 1, 1, 0.24)
MURMO_COLOR(panelEdgeStroke, 1, 1, 1, 0.45, 0, 0, 0, 0.32)
MURMO_COLOR(panelInnerShadow, 0, 0, 0, 0.12, 0, 0, 0, 0.34)
MURMO_COLOR(focusFill, 0, 0, 0, 0.1, 1, 1, 1, 0.11)
MURMO_COLOR(focusStroke, 0, 0, 0, 0.3, 1, 1, 1, 0.36)
MURMO_COLOR(surfaceFill, 0, 0, 0, 0.08, 1, 1, 1, 0.08)
MURMO_COLOR(surfaceStroke, 0, 0, 0, 0.18, 1, 1, 1, 0.16)
MURMO_COLOR(chipFill, 0, 0, 0, 0.1, 1, 1, 1, 0.1)
MURMO_COLOR(chipStroke, 0, 0, 0, 0.16, 1, 1, 1, 0.16)
MURMO_COLOR(keycapFill, 0, 0, 0, 0.1, 1, 1, 1, 0.1)
MURMO_COLOR(keycapStroke, 0, 0, 0, 0.18, 1, 1, 1, 0.15)
MURMO_COLOR(editorFill, 0, 0, 0, 0.06, 1, 1, 1, 0.06)
MURMO_COLOR(editorStroke, 0, 0, 0, 0.18, 1, 1, 1, 0.18)
MURMO_COLOR(subtleFill, 0, 0, 0, 0.05, 1, 1, 1, 0.05)
MURMO_COLOR(backdropVeilStrong, 0, 0, 0, 0.1, 1, 1, 1, 0.1)
MURMO_COLOR(backdropVeilSoft, 0, 0, 0, 0.04, 1, 1, 1, 0.04)
MURMO_COLOR(backdropSweepStrong, 0, 0, 0, 0.1, 1, 1, 1, 0.12)
MURMO_COLOR(backdropSweepSoft, 0, 0, 0, 0.07, 1, 1, 1, 0.08)
MURMO_COLOR(backdropMesh, 0, 0, 0, 0.05, 1, 1, 1, 0.045)
MURMO_COLOR(backdropVignette, 0, 0, 0, 0.12, 0, 0, 0, 0.3)

MURMO_COLOR(primaryLabel, 0, 0, 0, 0.85, 1, 1, 1, 0.85)
MURMO_COLOR(secondaryLabel, 0, 0, 0, 0.5, 1, 1, 1, 0.55)
MURMO_COLOR(placeholderLabel, 0, 0, 0, 0.26, 1, 1, 1, 0.25)

#undef MURMO_COLOR

const MurmoGradient &MurmoPalette::backgroundGradient()
{
    // Three colours, so stops at 0, 0.5 and 1 (see stops).
    static const MurmoGradient value{ ink(), graphite(), slate().opacity(0.86) };
    return value;
}

const MurmoGradient &MurmoPalette::accentGradient()
{
    static const MurmoGradient value{ cloud(), frost() };
    return value;
}

const QVector<MurmoPalette::NamedColor> &MurmoPalette::allColors()
{
    // Each entry keeps the address of a colour's static, which stays valid for the program's life.
    static const QVector<NamedColor> value{
        { "ink", &ink() },
        { "graphite", &graphite() },
        { "slate", &slate() },
        { "smoke", &smoke() },
        { "cloud", &cloud() },
        { "frost", &frost() },
        { "panelFill", &panelFill() },
        { "panelSecondaryFill", &panelSecondaryFill() },
        { "panelStroke", &panelStroke() },
        { "panelEdgeStroke", &panelEdgeStroke() },
        { "panelInnerShadow", &panelInnerShadow() },
        { "focusFill", &focusFill() },
        { "focusStroke", &focusStroke() },
        { "surfaceFill", &surfaceFill() },
        { "surfaceStroke", &surfaceStroke() },
        { "chipFill", &chipFill() },
        { "chipStroke", &chipStroke() },
        { "keycapFill", &keycapFill() },
        { "keycapStroke", &keycapStroke() },
        { "editorFill", &editorFill() },
        { "editorStroke", &editorStroke() },
        { "subtleFill", &subtleFill() },
        { "backdropVeilStrong", &backdropVeilStrong() },
        { "backdropVeilSoft", &backdropVeilSoft() },
        { "backdropSweepStrong", &backdropSweepStrong() },
        { "backdropSweepSoft", &backdropSweepSoft() },
        { "backdropMesh", &backdropMesh() },
        { "backdropVignette", &backdropVignette() },
    };
    return value;
}

void MurmoPalette::setAppearance(AppAppearance appearance)
{
    // Read before the write so announceIfChanged can compare old and new.
    const AppColorScheme before = effectiveScheme();
    state().appearance = appearance;
    announceIfChanged(before);
}

AppAppearance MurmoPalette::appearance()
{
    return state().appearance;
}

void MurmoPalette::setSystemColorScheme(AppColorScheme scheme)
{
    // Read before the write so announceIfChanged can compare old and new.
    const AppColorScheme before = effectiveScheme();
    state().system = scheme;
    announceIfChanged(before);
}

AppColorScheme MurmoPalette::systemColorScheme()
{
    return state().system;
}

AppColorScheme MurmoPalette::colorScheme()
{
    return effectiveScheme();
}

namespace {
// Whether any widget was ever given a scheme of its own. Until then the
// walk up the parents is skipped: a property lookup by name on every
// ancestor is no small part of a frame drawn 50 times a second.
bool g_anySchemeOverride = false;
} // namespace

AppColorScheme MurmoPalette::colorScheme(const QWidget *widget)
{
    // No override was ever set, so no widget can carry the property.
    if (!g_anySchemeOverride)
        return effectiveScheme();
    // The widget itself is checked first, then each parent: the nearest override wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant forced = w->property(kSchemeProperty);
        // Any stored value other than dark's number resolves to light.
        if (forced.isValid())
            return forced.toInt() == int(AppColorScheme::dark) ? AppColorScheme::dark
                                                                : AppColorScheme::light;
    }
    return effectiveScheme();
}

void MurmoPalette::setColorSchemeOverride(QWidget *widget, std::optional<AppColorScheme> scheme)
{
    if (!widget)
        return;
    // The flag is only ever raised: removing every override later still leaves the parent walk on.
    g_anySchemeOverride |= scheme.has_value();
    // An invalid QVariant removes the dynamic property, so the lookup falls through to the parents
    // again.
    widget->setProperty(kSchemeProperty, scheme ? QVariant(int(*scheme)) : QVariant());
    widget->update();
    // Descendants resolve their scheme through this widget, so they are repainted too;
    // findChildren searches recursively by default.
    const auto children = widget->findChildren<QWidget *>();
    for (QWidget *child : children)
        child->update();
}

MurmoAppearanceNotifier *MurmoPalette::notifier()
{
    // Made on first call and never deleted, so connections to it last as long as the process.
    static MurmoAppearanceNotifier *instance = new MurmoAppearanceNotifier;
    return instance;
}

void MurmoPalette::setApplicationPaletteIsOwn(bool own)
{
    state().ownApplicationPalette = own;
}

bool MurmoPalette::applicationPaletteIsOwn()
{
    return state().ownApplicationPalette;
}

// Sets the palette now and again on each change of the scheme in effect; with `window` as the
// connection's context, the connection ends when the window is destroyed.
void MurmoPalette::followAppearance(QWidget *window)
{
    if (!window)
        return;
    window->setPalette(qtPalette(colorScheme(window)));
    QObject::connect(notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, window,
                     [window] { window->setPalette(qtPalette(colorScheme(window))); });
}

QPalette MurmoPalette::qtPalette(AppColorScheme scheme)
{
    // Only BrightText depends on this flag; every other role takes the palette colour resolved for
    // `scheme`.
    const bool dark = scheme == AppColorScheme::dark;
    QPalette p;
    const QColor window = graphite().resolved(scheme);
    const QColor text = frost().resolved(scheme);
    const QColor secondary = smoke().resolved(scheme);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, ink().resolved(scheme));
    p.setColor(QPalette::AlternateBase, slate().resolved(scheme));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, secondary);
    p.setColor(QPalette::Button, slate().resolved(scheme));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
    p.setColor(QPalette::Highlight, selectionTint(scheme));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, graphite().resolved(scheme));
    p.setColor(QPalette::ToolTipText, text);
    // Disabled text roles share the secondary grey, so greyed-out controls read dimmer than their
    // enabled text.
    p.setColor(QPalette::Disabled, QPalette::Text, secondary);
    p.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    return p;
}

QColor MurmoPalette::selectionTint(AppColorScheme scheme)
{
    const QColor base = ink().resolved(scheme);
    const QColor tint = frost().resolved(scheme);
    constexpr float amount = 0.2f;
    // Moves 20 % of the way from ink toward frost, per channel, with alpha left at 1. With ink's
    // dark red 0.02 and frost's dark red 0.97, red comes to 0.02 + 0.95 × 0.2 = 0.21.
    return QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * amount,
                            base.greenF() + (tint.greenF() - base.greenF()) * amount,
                            base.blueF() + (tint.blueF() - base.blueF()) * amount);
}
