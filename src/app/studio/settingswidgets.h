#pragma once

#include "common/applanguage.h"
#include "design/glasspanel.h"
#include "design/murmopalette.h"
#include "design/murmotextview.h"
#include "design/premiumtextfieldrow.h"
#include "design/themedlabel.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QList>
#include <QSlider>
#include <QWidget>

#include <array>
#include <type_traits>

class QHBoxLayout;
class QVBoxLayout;
class SymbolView;
class ToggleSwitch;

// The small controls the three settings tabs are built from, drawn in the
// Studio's palette and following the appearance as it changes.

// One glass card of a tab: a section title over rows.
class SettingsCard : public GlassPanel
{
    Q_OBJECT
public:
    explicit SettingsCard(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    QVBoxLayout *rows() const { return m_rows; }

    // A row with `label` at the leading edge and `content` at the trailing edge.
    QHBoxLayout *addLabelledRow(QLabel *label, QWidget *content);

private:
    ThemedLabel *m_title;
    QVBoxLayout *m_rows;
};

// A menu picker whose options carry their raw values as item data. The
// selection is set by raw value; a value the list does not know selects
// nothing. `picked` is sent only for the user's own choice, so setting the
// options or the selection never writes anything back.
class SettingsPicker : public QComboBox
{
    Q_OBJECT
public:
    struct Option
    {
        QString rawValue;
        QString label;
    };

    explicit SettingsPicker(QWidget *parent = nullptr);

    // Replaces the options, keeping the selection (or the lack of one).
    void setOptions(const QList<Option> &options);
    // Offers every one of `values` under its name in `language`, `selected`
    // chosen; a value is an enumeration with a raw value, or a raw value.
    template <typename Values, typename Value, typename Name>
    void offer(const Values &values, const Value &selected, Name name, AppLanguage language)
    {
        QList<Option> options;
        for (const auto &value : values)
            options.append({ rawValueOf(value), name(value, language) });
        setSelectedRawValue(rawValueOf(selected));
        setOptions(options);
    }
    void setSelectedRawValue(const QString &rawValue);
    // The raw value shown as selected; empty when none is.
    QString selectedRawValue() const;
    QStringList rawValues() const;
    QStringList labels() const;

signals:
    void picked(const QString &rawValue);

protected:
    // A wheel turned while scrolling the page past a picker scrolls the
    // page; it changes nothing unless the picker has the focus.
    void wheelEvent(QWheelEvent *event) override;

private:
    template <typename Value>
    static QString rawValueOf(const Value &value)
    {
        if constexpr (std::is_convertible_v<Value, QString>)
            return value;
        else
            return rawValue(value);
    }

    QString m_selected;
};

// A volume slider in steps of 0.05 that, like the pickers, leaves the wheel
// to the page unless it has the focus.
class SettingsSlider : public QSlider
{
    Q_OBJECT
public:
    static constexpr int steps = 20;

    explicit SettingsSlider(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// The tabs' on/off switch, faded while disabled.
ToggleSwitch *settingsToggle(QWidget *parent = nullptr);

// A symbol with a short explanation under a field: what a path names, why an
// address is not used, what a time-out is taken as.
class SettingsNote : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { fine, warning, problem };
    explicit SettingsNote(QWidget *parent = nullptr);

    // Shows `text`; an empty text hides the note.
    void setNote(Kind kind, const QString &text);
    void clear() { setNote(Kind::fine, QString()); }
    Kind kind() const { return m_kind; }
    QString text() const;

private:
    Kind m_kind = Kind::fine;
    SymbolView *m_symbol;
    MurmoTextView *m_label;
};

// A PremiumTextFieldRow bound to a text someone else keeps, whose caption
// can be renamed (the row is made anew for a new caption), with a note
// beneath it.
class SettingsTextField : public QWidget
{
    Q_OBJECT
public:
    // With a `fieldWidth`, the field keeps that width instead of stretching.
    SettingsTextField(const QString &icon, MurmoStringBinding binding, QWidget *parent = nullptr,
                      int fieldWidth = 0);

    void setTitle(const QString &title);
    QString title() const;
    // Shows the owner's text again when it differs from the field's.
    void reload();
    QLineEdit *field() const;
    SettingsNote *note() const { return m_note; }
    // Widgets shown to the right of the field, on its line.
    QHBoxLayout *besideField() const { return m_beside; }

signals:
    void textEdited(const QString &text);
    void editingFinished();

private:
    void makeRow(const QString &title);

    QString m_icon;
    MurmoStringBinding m_binding;
    int m_fieldWidth = 0;
    QVBoxLayout *m_column;
    QHBoxLayout *m_line;
    QHBoxLayout *m_beside;
    PremiumTextFieldRow *m_row = nullptr;
    SettingsNote *m_note;
};

// The strip of the page's tabs: one segment per tab, the selected one filled
// with the controls' tint.
class SettingsTabBar : public QWidget
{
    Q_OBJECT
public:
    struct Tab
    {
        QString icon;
        QString title;
    };
    explicit SettingsTabBar(int count, QWidget *parent = nullptr);

    void setTab(int index, const Tab &tab);
    Tab tab(int index) const;
    int count() const { return int(m_buttons.size()); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QAbstractButton *button(int index) const;

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Segment;
    QList<Segment *> m_buttons;
    int m_current = 0;
};

// The column of a tab's cards. Its margins are the page's own 20 points
// at the sides and bottom, and room above for the first card's shadow: a
// child is clipped to its parent, so the cards' shadows must fall inside
// the tab.
QVBoxLayout *settingsTabColumn(QWidget *tab);

// The colour of the controls' tint, for the palette the page gives its controls.
QPalette settingsControlPalette(AppColorScheme scheme);
