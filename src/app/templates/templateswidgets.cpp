#include "templates/templateswidgets.h"

#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/studiobuttonstyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

const QChar ellipsis(0x2026);

struct Line
{
    QString text;
    // The rest of its paragraph from where the line starts (its beginning).
    QString rest;
    bool lastOfParagraph;
};

// The lines of one paragraph in `width`, until `wanted` lines are collected.
void layOutParagraph(const QString &paragraph, const QFont &font, double width, qsizetype wanted,
                     QList<Line> &lines)
{
    if (paragraph.isEmpty()) {
        lines.append({QString(), QString(), true});
        return;
    }
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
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

} // namespace

// Read-only text that wraps at word boundaries, or anywhere inside a word
// longer than the line, and is exactly as tall as its wrapped text: the
// page scrolls, never this view.
class TemplatesSelectableText : public QTextEdit
{
public:
    explicit TemplatesSelectableText(QWidget *parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        setAcceptRichText(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDocumentMargin(0);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setFont(MurmoFonts::system(12));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        applyColor();
        connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
                &TemplatesSelectableText::applyColor);
    }

    void setShownText(const QString &text)
    {
        if (text == toPlainText())
            return;
        setPlainText(text);
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        QTextDocument *document = this->document();
        const qreal kept = document->textWidth();
        document->setTextWidth(std::max(1, width));
        const int height = int(std::ceil(document->size().height()));
        document->setTextWidth(kept);
        return height;
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(width() > 0 ? width() : 200)); }
    QSize minimumSizeHint() const override { return QSize(1, 1); }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
            applyColor();
        return QTextEdit::event(event);
    }
    // All of the text is always in view: the wheel scrolls the page.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }

private:
    void applyColor()
    {
        const AppColorScheme scheme = MurmoPalette::colorScheme(this);
        QPalette palette = MurmoPalette::qtPalette(scheme);
        palette.setColor(QPalette::Text, MurmoPalette::primaryLabel().resolved(scheme));
        palette.setColor(QPalette::Base, Qt::transparent);
        if (palette != this->palette())
            setPalette(palette);
    }
};

TemplatesTextBox::TemplatesTextBox(int maxLines, QWidget *parent)
    : QWidget(parent), m_maxLines(std::max(0, maxLines))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    if (m_maxLines > 0) {
        // The lines are laid out here, to the box's width: the label only
        // shows them and never asks for more width than it is given.
        m_label = new ThemedLabel(MurmoFonts::system(12), MurmoPalette::primaryLabel(), this);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        m_label->setCursor(Qt::IBeamCursor);
        m_label->setWordWrap(false);
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout->addWidget(m_label);
    } else {
        m_view = new TemplatesSelectableText(this);
        layout->addWidget(m_view);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TemplatesTextBox::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    relayout();
}

QString TemplatesTextBox::shownText() const
{
    return m_label ? m_label->text() : m_view->toPlainText();
}

void TemplatesTextBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_maxLines > 0)
        relayout();
}

void TemplatesTextBox::relayout()
{
    if (m_view) {
        m_view->setShownText(m_text);
        return;
    }
    const double width = std::max(1, this->width() - 2 * inset);
    const QString shown = limitedText(m_text, m_label->font(), width, m_maxLines);
    // The label's height follows its lines (a fixed vertical policy keeps
    // it at its size hint).
    m_label->setTextIfChanged(shown);
}

QString TemplatesTextBox::limitedText(const QString &text, const QFont &font, double width, int maxLines)
{
    if (maxLines <= 0)
        return text;
    QString normalizedBreaks = text;
    normalizedBreaks.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalizedBreaks.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normalizedBreaks.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    normalizedBreaks.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    const QStringList paragraphs = normalizedBreaks.split(QLatin1Char('\n'));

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

void TemplatesTextBox::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    MurmoPainting::fillOutlined(&p, r, cornerRadius, MurmoPalette::surfaceFill().resolved(scheme),
                                MurmoPalette::surfaceStroke().resolved(scheme));
}

TemplatesSmallButton::TemplatesSmallButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TemplatesSmallButton::setTextIfChanged(const QString &text)
{
    if (text == this->text())
        return;
    setText(text);
    updateGeometry();
    update();
}

QFont TemplatesSmallButton::labelFont()
{
    return MurmoFonts::system(11, QFont::Medium);
}

QSize TemplatesSmallButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * 9, int(std::ceil(metrics.height())) + 2 * 4);
}

void TemplatesSmallButton::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(StudioButton::disabledOpacity);
    const QRectF r = rect();
    const MurmoColor &fill = isDown() ? MurmoPalette::focusFill() : MurmoPalette::chipFill();
    MurmoPainting::fillOutlined(&p, r, 6, fill.resolved(scheme), MurmoPalette::surfaceStroke().resolved(scheme));
    p.setFont(labelFont());
    p.setPen(MurmoPalette::primaryLabel().resolved(scheme));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
}

void TemplatesSmallButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractButton::changeEvent(event);
}
