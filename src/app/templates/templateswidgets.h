#pragma once

#include "design/murmopalette.h"
#include "design/themedlabel.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

// The small widgets the Templates page is built from.

class TemplatesSelectableText;

// A box of selectable 12-point text: filled with the surface colour in a
// rounded rectangle with a hairline outline, the text 10 points in.
//
// Without a line limit the box is as tall as its text wrapped to its width,
// a word too long for a line broken inside, so no text ever widens the page.
// With a limit the text is laid out to the box's width and cut after that
// many lines, the last shown line ending in an ellipsis.
class TemplatesTextBox : public QWidget
{
    Q_OBJECT

public:
    static constexpr int inset = 10;
    static constexpr double cornerRadius = 7;

    // `maxLines` 0 means no limit.
    explicit TemplatesTextBox(int maxLines = 0, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maxLines() const { return m_maxLines; }
    // What the box shows now (the cut text when the limit applies).
    QString shownText() const;

    // The lines of `text` (its line breaks kept, long lines wrapped at word
    // boundaries, or anywhere in a word longer than the width) laid out in
    // `width`; when there are more than `maxLines`, the first `maxLines`,
    // the last of them cut to end in "…". Joined with "\n".
    static QString limitedText(const QString &text, const QFont &font, double width, int maxLines);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    int m_maxLines;
    QString m_text;
    // One of the two shows the text: the label the cut lines, the text view
    // the whole text.
    ThemedLabel *m_label = nullptr;
    TemplatesSelectableText *m_view = nullptr;
};

// A small bordered button: an 11-point label on a faint fill with a hairline
// outline, dimmed while disabled as a Studio button is.
class TemplatesSmallButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit TemplatesSmallButton(const QString &text, QWidget *parent = nullptr);

    void setTextIfChanged(const QString &text);
    static QFont labelFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};
