#pragma once

#include "common/appappearance.h"
#include "design/murmotextview.h"
#include "design/studiobuttonstyle.h"
#include "design/textfieldwell.h"
#include "design/themedlabel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

class QScrollBar;

// The small pieces the History page is built from.

// The three text styles of the page: the normal text colour and two steps of
// dimming.
enum class HistoryTextStyle { primary, secondary, tertiary };

namespace HistoryLabels {
// A label in the design's system font (or another, given), in a text style
// that follows the appearance. Plain text only: a transcript holding markup
// is shown as typed.
QLabel *label(HistoryTextStyle style, const QFont &font, QWidget *parent = nullptr);
// The same for texts of any length: wrapped, a word too long for a line
// broken inside.
MurmoTextView *wrappedLabel(HistoryTextStyle style, const QFont &font, QWidget *parent = nullptr);
MurmoColor textColor(HistoryTextStyle style);
QColor color(HistoryTextStyle style, AppColorScheme scheme);
// Re-styles every scroll bar below `root` for its scheme.
void applyScheme(QWidget *root);
// A thin scroll bar in the page's colours.
void styleScrollBar(QScrollBar *bar);
// The page's compact buttons, in a Studio button tone.
StudioButton *button(StudioButtonTone tone, QWidget *parent);
} // namespace HistoryLabels

// A card for details: a surface-filled rectangle with a hairline outline,
// corners of radius 6 and its rows 10 points in.
class HistorySurfaceCard : public QWidget
{
    Q_OBJECT

public:
    explicit HistorySurfaceCard(int spacing, QWidget *parent = nullptr);
    QVBoxLayout *rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_rows;
};

// The page's check box look, for the rows (painted by the list) and the
// "select all shown" control.
namespace HistoryCheckMark {
inline constexpr double side = 14;
void paint(QPainter *painter, const QRectF &box, Qt::CheckState state, AppColorScheme scheme);
} // namespace HistoryCheckMark

// A tri-state check box with a label, drawn like the rows' boxes. A click on
// a fully ticked box unticks; on an unticked or partly ticked one, ticks.
class HistoryCheckBox : public QAbstractButton
{
    Q_OBJECT

public:
    explicit HistoryCheckBox(const QString &text, QWidget *parent = nullptr);

    Qt::CheckState checkState() const { return m_state; }
    void setCheckState(Qt::CheckState state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A user's click: tick everything (true) or nothing (false).
    void toggledByUser(bool tick);

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;

private:
    Qt::CheckState m_state = Qt::Unchecked;
};

// The search field: a softly filled, outlined well around a frameless line
// edit with a clear button.
class HistorySearchField : public TextFieldWell
{
    Q_OBJECT

public:
    explicit HistorySearchField(QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enableClearButton();

    QLineEdit *m_field;
};
