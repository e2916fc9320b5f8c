#include "design/murmofonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace {

QString firstInstalled(const QStringList &candidates, QFontDatabase::SystemFont fallback)
{
    const QStringList families = QFontDatabase::families();
    for (const QString &candidate : candidates) {
        if (families.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    return QFontDatabase::systemFont(fallback).family();
}

QFont sized(QFont font, double size, QFont::Weight weight)
{
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

} // namespace

QString MurmoFonts::serifFamily()
{
    static const QString family = firstInstalled(
        { QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif") }, QFontDatabase::GeneralFont);
    return family;
}

QString MurmoFonts::monospacedFamily()
{
    static const QString family = firstInstalled(
        { QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono") }, QFontDatabase::FixedFont);
    return family;
}

bool MurmoFonts::isMonospaced(const QFont &font)
{
    // Asked of the metrics, not of QFontInfo::fixedPitch(): fontconfig
    // calls a Japanese gothic "dual" (its Latin half as wide as its kanji),
    // and Qt takes that for proportional.
    const QFontMetricsF metrics(font);
    return qFuzzyCompare(metrics.horizontalAdvance(QStringLiteral("iiii")),
                         metrics.horizontalAdvance(QStringLiteral("WWWW")));
}

QFont MurmoFonts::interfaceFont()
{
    QFont font = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::font() : QFont();
    // fontconfig's first match for the desktop's family follows the
    // language: under LANG=ja_JP.UTF-8 with fonts-vlgothic installed it is
    // VL Gothic, whose Latin letters are monospaced, and every label of the
    // interface read as typed. Resolved once per family the desktop names.
    static bool resolved = false;
    static QString askedFor;
    static QString proportional;
    const QString desktop = font.family();
    if (!resolved || desktop != askedFor) {
        resolved = true;
        askedFor = desktop;
        proportional = desktop;
        if (isMonospaced(font)) {
            const QStringList families = QFontDatabase::families();
            for (const QString &candidate : { QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                              QStringLiteral("Liberation Sans"), QStringLiteral("Cantarell") }) {
                QFont tried = font;
                tried.setFamilies({ candidate });
                if (families.contains(candidate, Qt::CaseInsensitive) && !isMonospaced(tried)) {
                    proportional = candidate;
                    break;
                }
            }
        }
    }
    if (proportional != desktop)
        font.setFamilies({ proportional });
    return font;
}

QFont MurmoFonts::system(double size, QFont::Weight weight)
{
    return sized(interfaceFont(), size, weight);
}

QFont MurmoFonts::serif(double size, QFont::Weight weight)
{
    QFont font(serifFamily());
    font.setStyleHint(QFont::Serif);
    return sized(font, size, weight);
}

QFont MurmoFonts::monospaced(double size, QFont::Weight weight)
{
    QFont font(monospacedFamily());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return sized(font, size, weight);
}
