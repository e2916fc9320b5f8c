#pragma once

#include "design/murmopalette.h"
#include "design/studiobuttonstyle.h"

#include <QFont>
#include <QLabel>
#include <QWidget>

class AnimatedBackdropView;
class GlassPanel;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

// Text in one of the palette's colour pairs, re-coloured whenever the scheme
// it is drawn in changes.
class StudioLabel : public QLabel
{
    Q_OBJECT

public:
    StudioLabel(const QFont &font, const MurmoColor &color, QWidget *parent = nullptr);

    MurmoColor color() const { return m_color; }
    void setColor(const MurmoColor &color);
    // Only when it differs: a label set to what it shows does no layout.
    void setTextIfChanged(const QString &text);

protected:
    bool event(QEvent *event) override;

private:
    void applyColor();

    MurmoColor m_color;
};

// A symbol of MurmoSymbols in a colour pair, in a square of `side` points.
class StudioSymbolView : public QWidget
{
    Q_OBJECT

public:
    StudioSymbolView(const QString &name, double side, const MurmoColor &color, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    MurmoColor color() const { return m_color; }
    void setSymbol(const QString &name, const MurmoColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    double m_side;
    MurmoColor m_color;
};

// The shared frame of the Studio's own pages: the animated backdrop filling
// the page, a vertical scroll area over it, and in it one column with 20
// points of padding on every side.
struct StudioPageFrame
{
    AnimatedBackdropView *backdrop = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;

    static constexpr int padding = 20;
    static StudioPageFrame build(QWidget *page, int spacing);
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
StudioLabel *title(QWidget *parent = nullptr);
// A 13-point secondary line under the title.
StudioLabel *subtitle(QWidget *parent = nullptr);
// A wrapping 12-point secondary hint.
StudioLabel *hint(QWidget *parent = nullptr);

QFont withTracking(QFont font, double tracking);

} // namespace StudioText

// The first row of a card: a symbol and a title in 15-point semibold, a
// flexible space, then the trailing item (if any).
class StudioCardTitle : public QWidget
{
    Q_OBJECT

public:
    StudioCardTitle(const QString &symbol, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    StudioLabel *label() const { return m_label; }
    QHBoxLayout *row() const { return m_row; }

private:
    StudioLabel *m_label;
    QHBoxLayout *m_row;
};

// A glass card of the pages: a column with `spacing` between its items.
GlassPanel *studioCard(QWidget *parent, double padding, int spacing);
