#pragma once

#include "design/murmopalette.h"
#include "design/murmotextview.h"
#include "design/themedlabel.h"

#include <QFont>
#include <QWidget>

class AnimatedBackdropView;
class GlassPanel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// The frame of the Studio's pages: the animated backdrop filling the page,
// a vertical scroll area over it, and in it one column with 20 points of
// padding on every side, its items at the top. The column is as wide as the
// page: its texts wrap and its cards stack rather than widen it, so a page
// never scrolls sideways (a bar would show, rather than cut anything off, if
// the window were ever made narrower than a page can go).
struct StudioPageFrame
{
    // `window`: the page lies over its window's backdrop and paints none of
    // its own (the frame's backdrop is then null).
    enum class Backdrop { own, window };

    AnimatedBackdropView *backdrop = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;

    static constexpr int padding = 20;
    static StudioPageFrame build(QWidget *page, int spacing, Backdrop backdrop = Backdrop::own);

    // Scrolls `area` to the control in it that the keyboard focuses, also
    // when the focus comes from outside the area (Qt's own scroll area does
    // so only for Tab between its own controls). A click scrolls nothing.
    static void keepKeyboardFocusInView(QScrollArea *area);
};

namespace StudioText {

// The standard foreground colours of text on the pages.
const MurmoColor &primary();
const MurmoColor &secondary();
// White in the dark appearance, as the pages' messages were drawn there;
// the near-black of the palette's frost in the light one, where white on
// the light backdrop could not be read. `opacity` scales both.
MurmoColor onBackdrop(double opacity);

// The page title: 27-point bold serif, tracking 0.3.
ThemedLabel *title(QWidget *parent = nullptr);
// A 13-point secondary line under the title, wrapping.
MurmoTextView *subtitle(QWidget *parent = nullptr);
// A wrapping 12-point secondary hint.
MurmoTextView *hint(QWidget *parent = nullptr);

QFont withTracking(QFont font, double tracking);

} // namespace StudioText

// The first row of a card: a symbol and a title in semibold (15 points
// unless given), a flexible space, then the trailing item (if any).
class StudioCardTitle : public QWidget
{
    Q_OBJECT

public:
    static constexpr double defaultPointSize = 15;

    StudioCardTitle(const QString &symbol, QWidget *trailing = nullptr, QWidget *parent = nullptr,
                    double pointSize = defaultPointSize);

    ThemedLabel *label() const { return m_label; }
    QHBoxLayout *row() const { return m_row; }

private:
    ThemedLabel *m_label;
    QHBoxLayout *m_row;
};

// A glass card of the pages: a column with `spacing` between its items.
GlassPanel *studioCard(QWidget *parent, double padding, int spacing);
