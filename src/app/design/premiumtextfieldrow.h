#pragma once

#include "common/appappearance.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

// A two-way link to a string someone else owns: reading goes to the owner,
// writing writes the owner's string at once.
struct MurmoStringBinding
{
    std::function<QString()> get;
    std::function<void(const QString &)> set;

    static MurmoStringBinding to(QString *storage)
    {
        return { [storage] { return *storage; }, [storage](const QString &v) { *storage = v; } };
    }
};

// The design's labelled single-line input: a small caption (symbol and title)
// above a flat, softly filled field with curved corners, editing a string
// its owner keeps.
class PremiumTextFieldRow : public QWidget
{
    Q_OBJECT

public:
    PremiumTextFieldRow(const QString &title, const QString &icon, const QString &placeholder,
                        MurmoStringBinding text, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString icon() const { return m_icon; }
    QString placeholder() const { return m_field->placeholderText(); }
    const MurmoStringBinding &binding() const { return m_binding; }

    // Reads and writes go through the binding.
    QString text() const { return m_binding.get ? m_binding.get() : QString(); }
    void setText(const QString &text);
    // Shows the owner's current string (after the owner changed it).
    void reload();

    QLineEdit *field() const { return m_field; }

    static constexpr double spacing = 6;
    static constexpr double fieldCornerRadius = 7;
    static constexpr int fieldHorizontalInset = 10;
    static constexpr int fieldVerticalInset = 9;
    static QFont captionFont();
    static QFont fieldFont();

signals:
    void textEdited(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Caption;
    class FieldFrame;
    void applyScheme(AppColorScheme scheme);

    QString m_title;
    QString m_icon;
    MurmoStringBinding m_binding;
    QWidget *m_caption;
    QWidget *m_frame;
    QLineEdit *m_field;
    std::optional<AppColorScheme> m_appliedScheme;
};
