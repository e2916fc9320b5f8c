#pragma once

#include "design/murmopalette.h"

#include <QFont>
#include <QHash>
#include <QTextCursor>
#include <QWidget>

#include <memory>

class QTextDocument;

// Text of any length in one font and one of the palette's colour pairs: a
// transcript, a path, an address, a name, an error message. It wraps at
// word boundaries and breaks inside a word only where the word is wider than
// its box, so no text ever asks for more width than it is given: its height
// follows its width instead. Plain text only (markup shows as typed).
//
// With a line limit the text is cut after that many lines, the last shown
// line ending in "…"; or, where the end of a text matters most (a failure's
// reason comes last, after a tool's log), cut in the middle: its first line,
// then its last lines, the first of them starting with "…". Selectable text can be marked with the mouse or the
// keyboard and copied with the standard copy key (and, under X11, pasted
// with the middle button).
class MurmoTextView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    MurmoTextView(const QFont &font, const MurmoColor &color, QWidget *parent = nullptr);
    ~MurmoTextView() override;

    QString text() const { return m_text; }
    // Nothing happens when the text is the one shown.
    void setText(const QString &text);
    MurmoColor color() const { return m_color; }
    void setColor(const MurmoColor &color);

    // 0 (the default) shows every line.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    // Where a text longer than the line limit is cut: Qt::ElideRight (the
    // default) keeps its start, Qt::ElideLeft its end, Qt::ElideMiddle its
    // first line and its end.
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    // The text as drawn now: cut to the limit at the present width.
    QString shownText() const;

    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    QString selectedText() const;
    void selectAll();

    // Horizontal (leading, centre) and vertical (top, centre) placement of
    // the lines in the box; by default leading and centred, as a label's.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }

    // How narrow the view may be squeezed; by default a few characters.
    void setMinimumTextWidth(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines of `text` (its line breaks kept, long lines wrapped at word
    // boundaries or inside a word wider than `width`) laid out in `width`;
    // when there are more than `maxLines`, by `mode`:
    // - Qt::ElideRight: the first `maxLines`, the last of them cut to end in "…";
    // - Qt::ElideLeft: the last `maxLines` (blank lines at the end left out),
    //   the first of them cut to start with "…";
    // - Qt::ElideMiddle: the first line and the last `maxLines` - 1, the
    //   second shown starting with "…"; when the last paragraph alone needs
    //   more lines than that, its end as with Qt::ElideLeft.
    // Joined with "\n".
    static QString limitedText(const QString &text, const QFont &font, double width, int maxLines,
                               Qt::TextElideMode mode = Qt::ElideRight);

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Lays the shown text out at `width` (cut to the limit first).
    void layOut(int width) const;
    int naturalWidth() const;
    // The width the lines are laid out in, inside the contents margins.
    int textWidth() const;
    int textHeight(int width) const;
    // Where the first line starts.
    QPoint origin() const;
    int cursorAt(const QPoint &point) const;
    void invalidate();
    void copyToSelectionClipboard() const;

    QString m_text;
    MurmoColor m_color;
    int m_maxLines = 0;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    bool m_selectable = false;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_minimumTextWidth = -1;

    std::unique_ptr<QTextDocument> m_document;
    mutable int m_laidWidth = -1;
    mutable int m_naturalWidth = -1;
    mutable QHash<int, int> m_heights;
    QTextCursor m_selection;
};
