#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPlainTextEdit;
class MurmoTextView;
class SettingsCard;
class SettingsNote;
class SettingsStore;
class SettingsTextField;
class StudioButton;
class ThemedLabel;
class ToggleSwitch;

// The Refinement tab: the switch for the language-model clean-up and, while
// it is on, the Ollama address (with why it would not be used, or that it
// is not encrypted), the model, the time-out and the system prompt with a
// way back to the default one.
class SettingsRefinementTab : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsRefinementTab(SettingsStore *settings, QWidget *parent = nullptr);

    // The time-out as the field shows it: a decimal number in the current
    // locale, with its separators and no fixed number of fraction digits.
    static QString timeoutText(double seconds);
    // The typed text read in the current locale; nothing when it is not a
    // finite number.
    static std::optional<double> parseTimeout(const QString &text);

    ToggleSwitch *refinementToggle() const { return m_toggle; }
    SettingsTextField *endpointField() const { return m_endpoint; }
    SettingsTextField *modelField() const { return m_model; }
    SettingsTextField *timeoutField() const { return m_timeout; }
    SettingsNote *timeoutNote() const { return m_timeoutNote; }
    QPlainTextEdit *promptEditor() const { return m_prompt; }
    StudioButton *resetPromptButton() const { return m_resetPrompt; }
    SettingsCard *serverCard() const { return m_serverCard; }
    SettingsCard *promptCard() const { return m_promptCard; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void showRefinementEnabled();
    void showEndpointNote();
    void showTimeout();
    void commitTimeout();
    void showPrompt();

    SettingsStore *m_settings;
    // What the time-out field holds while it is edited.
    QString m_timeoutText;

    SettingsCard *m_serverCard;
    ThemedLabel *m_toggleLabel;
    ToggleSwitch *m_toggle;
    QWidget *m_serverRows;
    SettingsTextField *m_endpoint;
    SettingsTextField *m_model;
    SettingsTextField *m_timeout;
    SettingsNote *m_timeoutNote;
    SettingsCard *m_promptCard;
    ThemedLabel *m_promptTitle;
    StudioButton *m_resetPrompt;
    QPlainTextEdit *m_prompt;
    MurmoTextView *m_promptHint;
    bool m_showingPrompt = false;
};
