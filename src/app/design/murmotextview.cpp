#include "design/murmotextview.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <limits>
#include <optional>

namespace {

const QChar ellipsis(0x2026);

// Wider than this a text still asks for no more: a long transcript fills the
// width its box is given, it does not ask to be one endless line.
constexpr int kPreferredWidthLimit = 400;

struct Line
{
    QString text;
    // The rest of its paragraph from where the line starts (its beginning).
    QString rest;
    bool lastOfParagraph;
};

QTextOption wrapOption(Qt::Alignment alignment, bool wrap)
{
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    return option;
}

// The lines of one paragraph in `width`, until `wanted` lines are collected.
void layOutParagraph(const QString &paragraph, const QFont &font, double width, qsizetype wanted, QList<Line> &lines)
{
    if (paragraph.isEmpty()) {
        lines.append({QString(), QString(), true});
        return;
    }
    QTextLayout layout(paragraph, font);
    layout.setTextOption(wrapOption(Qt::AlignLeft, true));
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QList<QPair<int, int>> spans;
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() + spans.size() < wanted;
         line = layout.createLine()) {
        line.setLineWidth(width);
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    const int end = spans.isEmpty() ? 0 : spans.last().first + spans.last().second;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const auto [start, length] = spans[i];
        QString text = paragraph.mid(start, length);
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        const bool last = i == spans.size() - 1 && end >= paragraph.size();
        // Far more than any line holds: enough to cut the last shown line,
        // without copying the rest of a long dictation for each line.
        constexpr int restLimit = 4096;
        lines.append({text, paragraph.mid(start, restLimit), last});
    }
}

// Sets the document's text and keeps what its lines are shaped into: the
// view is laid out once and drawn again on every repaint beneath it (a
// step of the backdrop's bands), which would otherwise shape it anew.
void setShapedText(QTextDocument *document, const QString &text)
{
    document->setPlainText(text);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

QStringList paragraphsOf(const QString &text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normalized.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    normalized.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return normalized.split(QLatin1Char('\n'));
}

// Every line of one paragraph in `width`.
QStringList linesOf(const QString &paragraph, const QFont &font, double width)
{
    QList<Line> lines;
    layOutParagraph(paragraph, font, width, std::numeric_limits<qsizetype>::max(), lines);
    QStringList texts;
    texts.reserve(lines.size());
    for (const Line &line : std::as_const(lines))
        texts.append(line.text);
    return texts;
}

// The text cut before its end (see MurmoTextView::limitedText), or nothing
// when all of it fits in `maxLines`.
std::optional<QString> endOfText(const QStringList &paragraphs, const QFont &font, double width, int maxLines,
                                 Qt::TextElideMode mode)
{
    QList<Line> head;
    for (const QString &paragraph : paragraphs) {
        if (head.size() > maxLines)
            break;
        layOutParagraph(paragraph, font, width, qsizetype(maxLines) + 1, head);
    }
    if (head.size() <= maxLines)
        return std::nullopt;

    // The last lines, paragraph by paragraph from the end.
    QStringList tail;
    const QStringList last = linesOf(paragraphs.last(), font, width);
    const bool firstLineToo = mode == Qt::ElideMiddle && maxLines > 1 && last.size() < maxLines;
    const qsizetype wanted = firstLineToo ? maxLines - 1 : maxLines;
    tail = last;
    for (qsizetype i = paragraphs.size() - 2; i >= 0 && tail.size() < wanted; --i)
        tail = linesOf(paragraphs[i], font, width) + tail;
    tail = tail.mid(tail.size() - wanted);

    const QFontMetricsF metrics(font);
    // Qt cuts the start of a line too wide for the mark: one mark either way.
    tail.first() = metrics.elidedText(ellipsis + tail.first(), Qt::ElideLeft, width);
    if (firstLineToo)
        tail.prepend(head.first().text);
    return tail.join(QLatin1Char('\n'));
}

} // namespace

MurmoTextView::MurmoTextView(const QFont &font, const MurmoColor &color, QWidget *parent)
    : QWidget(parent), m_color(color), m_document(std::make_unique<QTextDocument>())
{
    setFont(font);
    setAttribute(Qt::WA_NoSystemBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_document->setUndoRedoEnabled(false);
    m_document->setDocumentMargin(0);
    m_document->setDefaultFont(font);
    m_document->setDefaultTextOption(wrapOption(m_alignment, true));
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
            qOverload<>(&QWidget::update));
}

MurmoTextView::~MurmoTextView() = default;

void MurmoTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    invalidate();
}

void MurmoTextView::setColor(const MurmoColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void MurmoTextView::setMaxLines(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    m_document->setDefaultTextOption(wrapOption(m_alignment, m_maxLines == 0));
    invalidate();
}

void MurmoTextView::setElideMode(Qt::TextElideMode mode)
{
    if (mode == Qt::ElideNone)
        mode = Qt::ElideRight;
    if (mode == m_elideMode)
        return;
    m_elideMode = mode;
    invalidate();
}

void MurmoTextView::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    m_document->setDefaultTextOption(wrapOption(m_alignment, m_maxLines == 0));
    invalidate();
}

void MurmoTextView::setMinimumTextWidth(int width)
{
    m_minimumTextWidth = width;
    updateGeometry();
}

void MurmoTextView::setSelectable(bool selectable)
{
    if (selectable == m_selectable)
        return;
    m_selectable = selectable;
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (selectable)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    m_selection = QTextCursor();
    update();
}

QString MurmoTextView::selectedText() const
{
    if (m_selection.isNull())
        return QString();
    QString text = m_selection.selectedText();
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

void MurmoTextView::selectAll()
{
    if (!m_selectable)
        return;
    layOut(textWidth());
    m_selection = QTextCursor(m_document.get());
    m_selection.select(QTextCursor::Document);
    update();
}

QString MurmoTextView::shownText() const
{
    if (m_maxLines == 0)
        return m_text;
    layOut(textWidth());
    return m_document->toPlainText();
}

void MurmoTextView::invalidate()
{
    m_selection = QTextCursor();
    m_laidWidth = -1;
    m_naturalWidth = -1;
    m_heights.clear();
    updateGeometry();
    update();
}

void MurmoTextView::layOut(int width) const
{
    if (width == m_laidWidth)
        return;
    QTextDocument *document = m_document.get();
    if (m_maxLines == 0) {
        if (m_laidWidth < 0)
            setShapedText(document, m_text);
        document->setTextWidth(width);
    } else {
        const QString shown = limitedText(m_text, font(), width, m_maxLines, m_elideMode);
        if (m_laidWidth < 0 || shown != document->toPlainText()) {
            setShapedText(document, shown);
            // The cut lines are other text: what was marked in them is gone.
            const_cast<MurmoTextView *>(this)->m_selection = QTextCursor();
        }
        document->setTextWidth(width);
    }
    m_laidWidth = width;
}

int MurmoTextView::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return textHeight(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

int MurmoTextView::textWidth() const
{
    return std::max(1, contentsRect().width());
}

int MurmoTextView::textHeight(int width) const
{
    width = std::max(1, width);
    const auto known = m_heights.constFind(width);
    if (known != m_heights.constEnd())
        return *known;
    int height = 0;
    if (m_maxLines == 0) {
        // The document keeps its text: laying it out again at another width
        // keeps what is marked in it.
        layOut(width);
        height = int(std::ceil(m_document->size().height()));
    } else {
        // Measured apart, so a layout asking about another width leaves the
        // shown lines (and what is marked in them) alone.
        QTextDocument measure;
        measure.setDocumentMargin(0);
        measure.setDefaultFont(font());
        measure.setDefaultTextOption(wrapOption(m_alignment, false));
        measure.setPlainText(limitedText(m_text, font(), width, m_maxLines, m_elideMode));
        height = int(std::ceil(measure.size().height()));
    }
    if (m_heights.size() > 32)
        m_heights.clear();
    m_heights.insert(width, height);
    return height;
}

int MurmoTextView::naturalWidth() const
{
    if (m_naturalWidth >= 0)
        return m_naturalWidth;
    const QFontMetricsF metrics(font());
    double widest = 0;
    const QStringList paragraphs = paragraphsOf(m_text);
    for (const QString &paragraph : paragraphs) {
        // A paragraph wider than any box is as good as infinitely wide.
        widest = std::max(widest, metrics.horizontalAdvance(paragraph.left(1000)));
        if (m_maxLines == 1)
            break;
    }
    m_naturalWidth = int(std::ceil(widest)) + 1;
    return m_naturalWidth;
}

QSize MurmoTextView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = std::max(1, std::min(naturalWidth(), kPreferredWidthLimit));
    return QSize(width + margins.left() + margins.right(), textHeight(width) + margins.top() + margins.bottom());
}

QSize MurmoTextView::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int few = m_minimumTextWidth >= 0 ? m_minimumTextWidth : int(std::ceil(QFontMetricsF(font()).height() * 3));
    const int width = std::max(1, std::min(naturalWidth(), few));
    // As tall as the lines unwrapped: the height the view needs at the
    // width it gets is its height for that width, and a scroll area must
    // not take the height of the narrowest width for the least it needs.
    const int height = std::min(textHeight(naturalWidth()), textHeight(std::min(naturalWidth(), kPreferredWidthLimit)));
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

QPoint MurmoTextView::origin() const
{
    const QRect box = contentsRect();
    if (!(m_alignment & Qt::AlignVCenter))
        return box.topLeft();
    return box.topLeft() + QPoint(0, std::max(0, (box.height() - int(std::ceil(m_document->size().height()))) / 2));
}

bool MurmoTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && m_selectable) {
        // The copy and select-all keys are this view's while it has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->matches(QKeySequence::Copy) && m_selection.hasSelection()) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MurmoTextView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_document->setDefaultFont(font());
        invalidate();
    } else if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void MurmoTextView::paintEvent(QPaintEvent *)
{
    layOut(textWidth());
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QColor color = m_color.resolved(scheme);
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.45f);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, color);
    if (m_selectable && m_selection.hasSelection()) {
        const QPalette colors = MurmoPalette::qtPalette(scheme);
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_selection;
        selection.format.setBackground(colors.color(QPalette::Highlight));
        selection.format.setForeground(colors.color(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPoint at = origin();
    p.translate(at);
    context.clip = QRectF(-at, size());
    m_document->documentLayout()->draw(&p, context);
}

int MurmoTextView::cursorAt(const QPoint &point) const
{
    layOut(textWidth());
    const int position = m_document->documentLayout()->hitTest(QPointF(point - origin()), Qt::FuzzyHit);
    return std::max(0, position);
}

void MurmoTextView::mousePressEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int position = cursorAt(event->position().toPoint());
    if (m_selection.isNull() || !(event->modifiers() & Qt::ShiftModifier)) {
        m_selection = QTextCursor(m_document.get());
        m_selection.setPosition(position);
    } else {
        m_selection.setPosition(position, QTextCursor::KeepAnchor);
    }
    update();
}

void MurmoTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selectable || !(event->buttons() & Qt::LeftButton) || m_selection.isNull()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_selection.setPosition(cursorAt(event->position().toPoint()), QTextCursor::KeepAnchor);
    update();
}

void MurmoTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    copyToSelectionClipboard();
}

void MurmoTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!m_selectable || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    m_selection = QTextCursor(m_document.get());
    m_selection.setPosition(cursorAt(event->position().toPoint()));
    m_selection.select(QTextCursor::WordUnderCursor);
    update();
    copyToSelectionClipboard();
}

void MurmoTextView::keyPressEvent(QKeyEvent *event)
{
    if (!m_selectable) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        if (m_selection.hasSelection())
            QGuiApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        copyToSelectionClipboard();
        return;
    }
    // Shift and the arrow, word, line and document keys move the end of the
    // marked text.
    static const std::pair<QKeySequence::StandardKey, QTextCursor::MoveOperation> moves[] = {
        {QKeySequence::SelectNextChar, QTextCursor::NextCharacter},
        {QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter},
        {QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
        {QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
        {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::SelectStartOfDocument, QTextCursor::Start},
        {QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const auto &[key, move] : moves) {
        if (event->matches(key)) {
            layOut(textWidth());
            if (m_selection.isNull())
                m_selection = QTextCursor(m_document.get());
            m_selection.movePosition(move, QTextCursor::KeepAnchor);
            update();
            copyToSelectionClipboard();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void MurmoTextView::copyToSelectionClipboard() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && m_selection.hasSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

QString MurmoTextView::limitedText(const QString &text, const QFont &font, double width, int maxLines,
                                   Qt::TextElideMode mode)
{
    if (maxLines <= 0)
        return text;
    QStringList paragraphs = paragraphsOf(text);
    if (mode == Qt::ElideLeft || mode == Qt::ElideMiddle) {
        // The end is what is kept: a blank line there is no end to show.
        while (paragraphs.size() > 1 && paragraphs.last().trimmed().isEmpty())
            paragraphs.removeLast();
        const std::optional<QString> ends = endOfText(paragraphs, font, width, maxLines, mode);
        if (ends)
            return *ends;
    }

    // One line more than shown tells whether anything is cut.
    const qsizetype wanted = qsizetype(maxLines) + 1;
    QList<Line> lines;
    for (const QString &paragraph : paragraphs) {
        if (lines.size() >= wanted)
            break;
        layOutParagraph(paragraph, font, width, wanted, lines);
    }

    QStringList shown;
    if (lines.size() <= maxLines) {
        for (const Line &line : lines)
            shown.append(line.text);
        return shown.join(QLatin1Char('\n'));
    }
    for (int i = 0; i < maxLines - 1; ++i)
        shown.append(lines[i].text);

    const Line &last = lines[maxLines - 1];
    const QFontMetricsF metrics(font);
    QString cut;
    if (!last.lastOfParagraph) {
        // The paragraph runs on: cut it where the width ends.
        cut = metrics.elidedText(last.rest, Qt::ElideRight, width);
    } else if (metrics.horizontalAdvance(last.text + ellipsis) <= width) {
        // The paragraph ends on this line but more follows below.
        cut = last.text + ellipsis;
    } else {
        cut = metrics.elidedText(last.text, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
        if (!cut.endsWith(ellipsis))
            cut += ellipsis;
    }
    shown.append(cut);
    return shown.join(QLatin1Char('\n'));
}
