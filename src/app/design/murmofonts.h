#pragma once

#include <QFont>

// The type the design uses. Sizes are in points of the design, one point being
// one device-independent pixel, so every font is set by pixel size.
class MurmoFonts
{
public:
    MurmoFonts() = delete;

    // The desktop's user-interface family (see interfaceFont()).
    static QFont system(double size, QFont::Weight weight = QFont::Normal);
    // The serif design: a serif family Debian ships (Noto Serif, else DejaVu Serif).
    static QFont serif(double size, QFont::Weight weight = QFont::Normal);
    // The monospaced design (DejaVu Sans Mono, else Noto Sans Mono, else the
    // desktop's fixed font).
    static QFont monospaced(double size, QFont::Weight weight = QFont::Normal);

    // The application's font, in a proportional family: the desktop's own,
    // unless its letters all take one width (then a sans family Debian
    // ships). Text of other scripts still finds its glyphs through the
    // fallback fonts.
    static QFont interfaceFont();
    // Whether the Latin letters of `font`, as the installed fonts resolve
    // it, all take one width.
    static bool isMonospaced(const QFont &font);

    // The family `serif` uses, resolved once against the installed fonts.
    static QString serifFamily();
    static QString monospacedFamily();
};
