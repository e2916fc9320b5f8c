/*
 * Builds a labelled single-line input: a painted caption (symbol and title) above a framed
 * QLineEdit, stacked in a zero-margin column. The field's text comes from and goes to the owner's
 * binding. User edits are written through the binding's setter before textEdited is emitted, and
 * reload() copies the owner's string into the field when the row is shown or the field is shown or
 * focused. Colours follow the colour scheme through applyScheme, which is called at construction,
 * on the notifier's change signal and before each frame paint, and which does work only when the
 * scheme differs from the last one applied.
 */
#include "design/premiumtextfieldrow.h"

#include "design/murmofonts.h"
#include "design/murmopalette.h"
#include "design/murmosymbols.h"
#include "design/textfieldwell.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

// Reads the icon and title from the row at each paint and size query, so it holds no copy that
// could fall out of step.
class PremiumTextFieldRow::Caption : public QWidget
{
public:
    Caption(PremiumTextFieldRow *row)
        : QWidget(row)
        , m_row(row)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        // A fixed vertical policy keeps the caption at its hint height, so it never takes extra
        // height from the column.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetricsF fm(captionFont());
        // Width is the symbol, the same 6-point gap paintEvent leaves, then the title's advance;
        // height is the taller of a font line and the symbol, both rounded up.
        return QSize(int(std::ceil(symbolSize() + 6 + fm.horizontalAdvance(m_row->title()))),
                     int(std::ceil(std::max(fm.height(), symbolSize()))));
    }
    static double symbolSize() { return MurmoSymbols::sizeForFont(12); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Resolved at paint time, so a scheme change shows on the next repaint; applyScheme
        // requests that repaint.
        const QColor colour = MurmoPalette::secondaryLabel().resolved(this);
        const double s = symbolSize();
        MurmoSymbols::paint(&p, QRectF(0, (height() - s) / 2, s, s), m_row->icon(), colour);
        p.setFont(captionFont());
        p.setPen(colour);
        p.drawText(QRectF(s + 6, 0, width() - s - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, m_row->title());
    }

private:
    PremiumTextFieldRow *m_row;
};

class PremiumTextFieldRow::FieldFrame : public TextFieldWell
{
public:
    FieldFrame(PremiumTextFieldRow *row)
        : TextFieldWell({ fieldCornerRadius, MurmoPalette::surfaceFill(), MurmoPalette::surfaceStroke() },
                        QMargins(fieldHorizontalInset, fieldVerticalInset, fieldHorizontalInset, fieldVerticalInset),
                        row)
        , m_row(row)
    {
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Brings the field's colours into line with the scheme this frame is painted in, even
        // before the notifier's slot has run; applyScheme returns at once when nothing changed.
        m_row->applyScheme(MurmoPalette::colorScheme(this));
        TextFieldWell::paintEvent(event);
    }

private:
    PremiumTextFieldRow *m_row;
};

PremiumTextFieldRow::PremiumTextFieldRow(const QString &title, const QString &icon, const QString &placeholder,
                                         MurmoStringBinding text, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_icon(icon)
    , m_binding(std::move(text))
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(spacing));

    m_caption = new Caption(this);
    // Left alignment keeps the caption at its hint width instead of stretching it across the
    // column.
    column->addWidget(m_caption, 0, Qt::AlignLeft);

    auto *frame = new FieldFrame(this);
    m_frame = frame;
    m_field = new QLineEdit(frame);
    m_field->setFrame(false);
    m_field->setFont(fieldFont());
    m_field->setPlaceholderText(placeholder);
    // The caption is painted, not a label: it names the field for
    // assistive technology this way.
    m_field->setAccessibleName(title);
    // Frame, focus ring, margins and background are all turned off, so only the well draws a fill
    // and border around the field.
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setTextMargins(0, 0, 0, 0);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px; }"));
    frame->setField(m_field);
    column->addWidget(m_frame);

    // With no getter, text() is an empty QString, so the field starts empty.
    m_field->setText(this->text());
    // textEdited fires only for user edits, not for setText, so reload() writing into the field
    // never loops back into the binding or re-emits the signal.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &typed) {
        // Without a setter, the typed text is still shown and emitted, but the owner's string is
        // not updated.
        if (m_binding.set)
            m_binding.set(typed);
        emit textEdited(typed);
    });
    // m_appliedScheme starts empty, so this first call always sets the palette.
    applyScheme(MurmoPalette::colorScheme(this));
    connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, this,
            [this] { applyScheme(MurmoPalette::colorScheme(this)); });
    m_field->installEventFilter(this);
}

QFont PremiumTextFieldRow::captionFont()
{
    return MurmoFonts::serif(12, QFont::DemiBold);
}

QFont PremiumTextFieldRow::fieldFont()
{
    return MurmoFonts::monospaced(13, QFont::Normal);
}

void PremiumTextFieldRow::setText(const QString &text)
{
    if (m_binding.set)
        m_binding.set(text);
    // Reading back through the getter makes the field show what the owner holds after the write;
    // without a setter, the field keeps the owner's old string.
    reload();
}

void PremiumTextFieldRow::reload()
{
    const QString current = text();
    // Comparing first means an unchanged string never goes through setText, which would move the
    // cursor and clear the field's undo history.
    if (m_field->text() != current)
        m_field->setText(current);
}

void PremiumTextFieldRow::showEvent(QShowEvent *event)
{
    reload();
    QWidget::showEvent(event);
}

bool PremiumTextFieldRow::eventFilter(QObject *watched, QEvent *event)
{
    // Re-read the owner's string whenever the field is about to be shown or
    // focused, the moments its owner may have changed it behind our back.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::Show))
        reload();
    return QWidget::eventFilter(watched, event);
}

void PremiumTextFieldRow::applyScheme(AppColorScheme scheme)
{
    // An empty optional never equals a scheme, so only the first call and real changes get past
    // here.
    if (m_appliedScheme == scheme)
        return;
    m_appliedScheme = scheme;
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Text, MurmoPalette::primaryLabel().resolved(scheme));
    pal.setColor(QPalette::PlaceholderText, MurmoPalette::placeholderLabel().resolved(scheme));
    pal.setColor(QPalette::Highlight, MurmoPalette::cloud().resolved(scheme));
    pal.setColor(QPalette::HighlightedText, MurmoPalette::ink().resolved(scheme));
    // A transparent base keeps the field from painting over the well's fill.
    pal.setColor(QPalette::Base, Qt::transparent);
    m_field->setPalette(pal);
    // The caption resolves its colour while painting, so it only needs a repaint.
    m_caption->update();
}
