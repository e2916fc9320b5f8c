#pragma once

#include "design/murmopalette.h"
#include "design/themedlabel.h"

#include <QWidget>

// The small widgets the Templates page is built from.

class MurmoTextView;

// A box of selectable 12-point text: filled with the surface colour in a
// rounded rectangle with a hairline outline, the text 10 points in.
//
// Without a line limit the box is as tall as its text wrapped to its width;
// with one the text is cut after that many lines, the last shown line ending
// in an ellipsis. Either way no text ever widens the page.
class TemplatesTextBox : public QWidget
{
    Q_OBJECT

public:
    static constexpr int inset = 10;
    static constexpr double cornerRadius = 7;

    // `maxLines` 0 means no limit.
    explicit TemplatesTextBox(int maxLines = 0, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    int maxLines() const;
    // What the box shows now (the cut text when the limit applies).
    QString shownText() const;
    MurmoTextView *view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MurmoTextView *m_view;
};
