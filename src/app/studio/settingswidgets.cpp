/*
 * Builds the settings tabs' small controls on Qt widgets: a glass card of labelled rows, a combo
 * box keyed by raw values, a wheel-shy slider, a switch that fades when disabled, a note with a
 * symbol, a text field whose row is rebuilt when retitled, and a segmented tab bar. The picker
 * keeps the wanted raw value in m_selected apart from the shown index, so a value set before its
 * option exists becomes selected once options arrive. Segments and the bar repaint on each
 * colour-scheme change through followScheme.
 */
#include "studio/settingswidgets.h"

#include "design/focusring.h"
#include "design/glasspanel.h"
#include "design/murmofonts.h"
#include "design/murmopainting.h"
#include "design/murmosymbols.h"
#include "design/studiobuttonstyle.h"
#include "design/studiopageframe.h"
#include "design/symbolview.h"
#include "design/toggleswitch.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

// Fades the switch it watches while that switch is disabled, as far as a
// disabled Studio button fades, so a switch that cannot be used says so.
class DisabledFade : public QObject
{
public:
    // Parented to the control, so the filter is deleted with it; the opacity effect is handed to
    // the control as its graphics effect.
    explicit DisabledFade(QWidget *control)
        : QObject(control)
        , m_effect(new QGraphicsOpacityEffect(control))
    {
        // The opacity stays fixed; only whether the effect is enabled changes, so an enabled
        // switch draws at full strength.
        m_effect->setOpacity(StudioButton::disabledOpacity);
        control->setGraphicsEffect(m_effect);
        // Applied once here because the control may already be disabled when wrapped, and no
        // EnabledChange would follow for that.
        apply(control);
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            apply(static_cast<QWidget *>(watched));
        // Returning false lets the event go on to the control unchanged.
        return false;
    }

private:
    void apply(QWidget *control) { m_effect->setEnabled(!control->isEnabled()); }
    QGraphicsOpacityEffect *m_effect;
};

// The widget is the connection's context object, so the connection ends when the widget is
// destroyed.
void followScheme(QWidget *widget)
{
    QObject::connect(MurmoPalette::notifier(), &MurmoAppearanceNotifier::colorSchemeChanged, widget,
                     qOverload<>(&QWidget::update));
}

} // namespace

QVBoxLayout *settingsTabColumn(QWidget *tab)
{
    auto *column = new QVBoxLayout(tab);
    constexpr int padding = StudioPageFrame::padding;
    column->setContentsMargins(padding, 12, padding, padding);
    column->setSpacing(14);
    return column;
}

QPalette settingsControlPalette(AppColorScheme scheme)
{
    // Highlight and HighlightedText use the same frost and ink that fill the checked tab segment,
    // so selected items in every control share one tint.
    QPalette palette = MurmoPalette::qtPalette(scheme);
    // The controls' tint: what is on, chosen or filled shows in frost.
    palette.setColor(QPalette::Highlight, MurmoPalette::frost().resolved(scheme));
    palette.setColor(QPalette::HighlightedText, MurmoPalette::ink().resolved(scheme));
    return palette;
}

// ---- SettingsCard ----------------------------------------------------------

SettingsCard::SettingsCard(QWidget *parent)
    : GlassPanel(parent, 16, 12)
    , m_title(new ThemedLabel(MurmoFonts::system(15, QFont::DemiBold), MurmoPalette::primaryLabel()))
    , m_rows(new QVBoxLayout)
{
    // The title sits above the rows in the panel's content layout; it stays hidden until setTitle
    // gives it text.
    QVBoxLayout *content = contentLayout();
    content->setSpacing(12);
    content->addWidget(m_title);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    content->addLayout(m_rows);
    m_title->hide();
}

void SettingsCard::setTitle(const QString &title)
{
    m_title->setText(title);
    // An empty title hides the label, so the rows start at the top with no blank line above them.
    m_title->setVisible(!title.isEmpty());
}

QString SettingsCard::title() const
{
    return m_title->text();
}

QHBoxLayout *SettingsCard::addLabelledRow(QLabel *label, QWidget *content)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The label names the control for assistive technology too.
    label->setBuddy(content);
    row->addWidget(label, 0, Qt::AlignVCenter);
    // The stretch between the two widgets pushes the content to the trailing edge whatever the
    // label's width.
    row->addStretch(1);
    row->addWidget(content, 0, Qt::AlignVCenter);
    m_rows->addLayout(row);
    return row;
}

// ---- SettingsPicker --------------------------------------------------------

SettingsPicker::SettingsPicker(QWidget *parent)
    : QComboBox(parent)
{
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setMinimumWidth(170);
    setFocusPolicy(Qt::StrongFocus);
    setFont(MurmoFonts::system(13));
    // QComboBox sends activated only on a user's choice, so this is the one place m_selected
    // follows the user; programmatic changes never emit picked.
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_selected = itemData(index).toString();
        emit picked(m_selected);
    });
}

void SettingsPicker::setOptions(const QList<Option> &options)
{
    QStringList values;
    for (const Option &option : options)
        values << option.rawValue;
    // Same raw values in the same order count as the same list; any change of order or membership
    // rebuilds it.
    if (values == rawValues()) {
        // Only the names change (a new interface language, perhaps chosen in
        // this very picker): renamed in place, the list and its selection
        // are left alone.
        for (int i = 0; i < options.size(); ++i)
            setItemText(i, options.at(i).label);
        return;
    }
    // clear() drops the index, and adding items makes the first one current; the index is then
    // reset from m_selected, which gives -1 (nothing selected) when the stored value is absent.
    clear();
    for (const Option &option : options)
        addItem(option.label, option.rawValue);
    // Adding to an empty list selects its first item; the selection is the
    // stored value's, or none.
    setCurrentIndex(findData(m_selected));
}

void SettingsPicker::setSelectedRawValue(const QString &rawValue)
{
    // The value is kept even when the list lacks it: the index becomes -1 now, and a later
    // setOptions that contains the value selects it. This is why offer sets the selection before
    // the options.
    m_selected = rawValue;
    setCurrentIndex(findData(rawValue));
}

QString SettingsPicker::selectedRawValue() const
{
    // With no selection, currentData would be empty anyway; the index check makes that explicit.
    return currentIndex() < 0 ? QString() : currentData().toString();
}

void SettingsPicker::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event goes on to the parent, so an unfocused picker lets the page scroll.
    if (hasFocus())
        QComboBox::wheelEvent(event);
    else
        event->ignore();
}

SettingsSlider::SettingsSlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    // 0...20 in whole steps; each step is 0.05 of volume and a page step is 0.1, so value 13
    // stands for 0.65.
    setRange(0, steps);
    setSingleStep(1);
    setPageStep(2);
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsSlider::wheelEvent(QWheelEvent *event)
{
    // Same rule as the picker: an unfocused slider passes the wheel to the page.
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

QStringList SettingsPicker::rawValues() const
{
    QStringList values;
    // Read in item order; setOptions compares its new values with this list to choose between
    // renaming and rebuilding.
    for (int i = 0; i < count(); ++i)
        values << itemData(i).toString();
    return values;
}

QStringList SettingsPicker::labels() const
{
    QStringList texts;
    for (int i = 0; i < count(); ++i)
        texts << itemText(i);
    return texts;
}

// ---- the switch -----------------------------------------------------------

ToggleSwitch *settingsToggle(QWidget *parent)
{
    // The fade is parented to the toggle, so the caller owns only the toggle.
    auto *toggle = new ToggleSwitch(QSize(40, 24), 3, parent);
    new DisabledFade(toggle);
    return toggle;
}

// ---- SettingsNote ----------------------------------------------------------

SettingsNote::SettingsNote(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolView(QString(), MurmoSymbols::sizeForFont(11), MurmoPalette::secondaryLabel(), this))
    , m_label(new MurmoTextView(MurmoFonts::system(11), MurmoPalette::secondaryLabel(), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps; the label takes
    // the row's spare width.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    // Hidden until setNote gives it text.
    setVisible(false);
}

void SettingsNote::setNote(Kind kind, const QString &text)
{
    m_kind = kind;
    // A fine note draws its symbol in the secondary colour; warnings and problems use the stronger
    // primary colour.
    switch (kind) {
    case Kind::fine:
        m_symbol->setSymbol(QStringLiteral("checkmark.circle.fill"), MurmoPalette::secondaryLabel());
        break;
    case Kind::warning:
        m_symbol->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), MurmoPalette::primaryLabel());
        break;
    case Kind::problem:
        m_symbol->setSymbol(QStringLiteral("xmark.octagon.fill"), MurmoPalette::primaryLabel());
        break;
    }
    m_label->setText(text);
    // The kind is recorded even for empty text, which only hides the note.
    setVisible(!text.isEmpty());
}

QString SettingsNote::text() const
{
    return m_label->text();
}

// ---- SettingsTextField -----------------------------------------------------

SettingsTextField::SettingsTextField(const QString &icon, MurmoStringBinding binding, QWidget *parent, int fieldWidth)
    : QWidget(parent)
    , m_icon(icon)
    , m_binding(std::move(binding))
    , m_fieldWidth(fieldWidth)
    , m_column(new QVBoxLayout(this))
    , m_line(new QHBoxLayout)
    , m_beside(new QHBoxLayout)
    , m_note(new SettingsNote(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    m_line->setContentsMargins(0, 0, 0, 0);
    m_line->setSpacing(10);
    m_beside->setContentsMargins(0, 0, 0, 0);
    m_beside->setSpacing(8);
    // The space beside a field of fixed width goes to what stands beside it,
    // or stays empty.
    m_line->addLayout(m_beside, m_fieldWidth > 0 ? 1 : 0);
    if (m_fieldWidth > 0)
        m_line->addStretch(0);
    m_column->addLayout(m_line);
    m_column->addWidget(m_note);
    // An untitled row is made at once, so title, reload and field always find m_row set.
    makeRow(QString());
}

void SettingsTextField::makeRow(const QString &title)
{
    // Focus, cursor position and the Tab predecessor are taken from the old row before it is
    // deleted, so the rebuild is invisible to someone typing.
    bool hadFocus = false;
    int cursor = -1;
    // The new field takes the old one's place on the Tab key's round, not
    // the last place in the window.
    QWidget *tabbedBefore = nullptr;
    if (m_row) {
        hadFocus = m_row->field()->hasFocus();
        cursor = m_row->field()->cursorPosition();
        // The last control before its field that Tab stops at.
        tabbedBefore = m_row->field()->previousInFocusChain();
        // Walks back along the focus chain past the old row itself, its children and widgets that
        // Tab skips, stopping at the window.
        while (!tabbedBefore->isWindow()
               && (tabbedBefore == m_row || m_row->isAncestorOf(tabbedBefore)
                   || !(tabbedBefore->focusPolicy() & Qt::TabFocus)))
            tabbedBefore = tabbedBefore->previousInFocusChain();
        // Reaching the window means no earlier Tab stop exists, and the default order is kept.
        if (tabbedBefore->isWindow())
            tabbedBefore = nullptr;
        // The new row is built on the same binding, so it shows the owner's text.
        delete m_row;
    }
    m_row = new PremiumTextFieldRow(title, m_icon, QString(), m_binding, this);
    if (tabbedBefore)
        QWidget::setTabOrder(tabbedBefore, m_row->field());
    m_row->field()->setObjectName(QStringLiteral("settingsField"));
    if (m_fieldWidth > 0) {
        // The field's well is what keeps the width; the caption above may be wider.
        QWidget *well = m_row->field()->parentWidget();
        // The well is the field's parent: the field's width plus the row's inset on each side.
        well->setFixedWidth(m_fieldWidth + 2 * PremiumTextFieldRow::fieldHorizontalInset);
        m_row->layout()->setAlignment(well, Qt::AlignLeft);
        m_row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    // Inserted at 0 so the row stays before m_beside. Bottom alignment lines beside widgets up
    // with the field rather than the caption above it.
    m_line->insertWidget(0, m_row, m_fieldWidth > 0 ? 0 : 1, Qt::AlignBottom);
    connect(m_row, &PremiumTextFieldRow::textEdited, this, &SettingsTextField::textEdited);
    connect(m_row->field(), &QLineEdit::editingFinished, this, &SettingsTextField::editingFinished);
    if (hadFocus) {
        m_row->field()->setFocus();
        // Restored after setFocus, which may move the cursor.
        m_row->field()->setCursorPosition(cursor);
    }
}

void SettingsTextField::setTitle(const QString &title)
{
    // An unchanged caption skips the rebuild, which would delete and recreate the row.
    if (m_row && m_row->title() == title)
        return;
    makeRow(title);
}

QString SettingsTextField::title() const
{
    return m_row->title();
}

void SettingsTextField::reload()
{
    m_row->reload();
}

QLineEdit *SettingsTextField::field() const
{
    return m_row->field();
}

// ---- SettingsTabBar --------------------------------------------------------

class SettingsTabBar::Segment : public QAbstractButton
{
public:
    // Checkable like a tab; the bar, not a button group, keeps exactly one segment checked.
    explicit Segment(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_NoSystemBackground);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        followScheme(this);
    }

    // The painted icon and title; sizeHint and paintEvent read it.
    Tab tab;

    static QFont labelFont() { return MurmoFonts::system(13, QFont::Medium); }
    static constexpr double symbolGap = 7;
    static constexpr double inset = 14;

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(labelFont());
        const double symbol = MurmoSymbols::sizeForFont(13);
        // Width is 2×14 + symbol + 7 + text advance, height max(text height, symbol) + 14: a
        // 16-point symbol with 60 points of text gives 111 wide.
        return QSize(int(std::ceil(inset * 2 + symbol + symbolGap + fm.horizontalAdvance(tab.title))),
                     int(std::ceil(std::max(fm.height(), symbol) + 14)));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorScheme scheme = MurmoPalette::colorScheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QRectF r = rect();
        QColor ink = MurmoPalette::primaryLabel().resolved(scheme);
        // The checked segment is filled in frost with ink; the others draw plain primary-label
        // text on the bar's chip fill.
        if (isChecked()) {
            p.fillPath(MurmoPainting::continuousRoundedRect(r, 8), MurmoPalette::frost().resolved(scheme));
            ink = MurmoPalette::ink().resolved(scheme);
        }
        const double symbol = MurmoSymbols::sizeForFont(13);
        MurmoSymbols::paint(&p, QRectF(inset, (r.height() - symbol) / 2, symbol, symbol), tab.icon, ink);
        p.setFont(labelFont());
        p.setPen(ink);
        // The text starts after the symbol and its gap and ends one inset before the right edge.
        p.drawText(r.adjusted(inset + symbol + symbolGap, 0, -inset, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   tab.title);
        if (FocusRing::shows(this))
            FocusRing::paint(&p, r, 8, scheme);
    }
};

SettingsTabBar::SettingsTabBar(int count, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(3, 3, 3, 3);
    row->setSpacing(2);
    // The first segment starts checked, matching m_current's initial 0.
    for (int i = 0; i < count; ++i) {
        auto *segment = new Segment(this);
        segment->setChecked(i == 0);
        // Clicking a checkable button toggles it, so a click on the current segment unchecks it;
        // setCurrentIndex then checks it again.
        connect(segment, &QAbstractButton::clicked, this, [this, i] { setCurrentIndex(i); });
        m_buttons << segment;
        row->addWidget(segment);
    }
    followScheme(this);
}

void SettingsTabBar::setTab(int index, const Tab &tab)
{
    // at() requires a valid index; setTab does not grow the bar.
    Segment *segment = m_buttons.at(index);
    segment->tab = tab;
    segment->setText(tab.title);
    // The segment's width depends on its title, so the layout must ask again.
    segment->updateGeometry();
    segment->update();
}

QAbstractButton *SettingsTabBar::button(int index) const
{
    return m_buttons.at(index);
}

SettingsTabBar::Tab SettingsTabBar::tab(int index) const
{
    return m_buttons.at(index)->tab;
}

void SettingsTabBar::setCurrentIndex(int index)
{
    // Checks are set before the early return, so repeating the current index restores a segment a
    // click just toggled off. An index outside the range unchecks every segment.
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setChecked(i == index);
    if (index == m_current)
        return;
    m_current = index;
    // Emitted only when the index really changes.
    emit currentChanged(index);
}

void SettingsTabBar::paintEvent(QPaintEvent *)
{
    const AppColorScheme scheme = MurmoPalette::colorScheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The bar's rounded background, radius 11, drawn in the chip colours; segments inside it sit 3
    // points in with radius 8.
    MurmoPainting::fillOutlined(&p, r, 11, MurmoPalette::chipFill().resolved(scheme),
                                MurmoPalette::chipStroke().resolved(scheme));
}
