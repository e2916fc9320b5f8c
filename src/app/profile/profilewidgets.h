#pragma once

#include "common/applanguage.h"
#include "design/murmopalette.h"
#include "design/themedlabel.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <QMessageBox>
class SettingsStore;

// The labelled display-name field shared by the Profile page and the
// wizard's first step, bound to the store's display name.
//
// Every keystroke is written at once, and the store sanitises each write (a
// space typed at the end is trimmed from the stored name). Echoing that back
// into the field while the user types would eat the space before "Maria" in
// "Ana Maria", so the field shows the stored name only while it is not being
// edited, and takes it up again when editing ends.
class DisplayNameField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fieldWidth = 260;
    DisplayNameField(SettingsStore *settings, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return m_edit; }
    void retranslate(AppLanguage language);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void resync();
    void showStart();
    void applyScheme();

    SettingsStore *m_settings;
    ThemedLabel *m_label;
    QLineEdit *m_edit;
};

// The alert a failed avatar change opens over its page: a title, the
// message, one OK. The message keeps the language it was made in; the title
// and the button follow the interface language while the alert is up.
class AvatarErrorAlert : public QObject
{
    Q_OBJECT
public:
    AvatarErrorAlert(QWidget *host, AppLanguage language);
    ~AvatarErrorAlert() override;

    // Shows the message (replacing one already shown).
    void show(const QString &message);
    void retranslate(AppLanguage language);
    // The message on screen; empty when the alert is down.
    QString message() const { return m_message; }
    QMessageBox *box() const { return m_box; }

signals:
    void messageChanged(const QString &message);

private:
    QWidget *m_host;
    AppLanguage m_language;
    QString m_message;
    QPointer<QMessageBox> m_box;
};
