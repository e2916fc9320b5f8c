#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DictationFlowClock;
class OllamaConfiguration;
class SettingsStore;
class TextRefiner;

// What cleans a transcript up, as the settings say: the language model's
// client when refinement is on and its endpoint is usable, the filler rules
// when there is none or it fails. Server settings edited while Murmo runs
// reach the next dictation once they have rested a moment (typing a model
// name is one reconfiguration, not one per key); a dictation that refines
// before then applies them at once.
class DictationRefiners : public QObject
{
public:
    static constexpr int settleMs = 500;

    using MakeRefiner = std::function<std::shared_ptr<TextRefiner>(const OllamaConfiguration &)>;

    DictationRefiners(SettingsStore &settings, DictationFlowClock &clock, MakeRefiner makeRefiner,
                      std::shared_ptr<TextRefiner> rules, QObject *parent = nullptr);

    // Builds or drops the language model's client from the settings as they
    // are now.
    void configure();

    // What refines a transcript now, a pending reconfiguration applied.
    struct Choice
    {
        // None when refinement is off, or the endpoint was refused.
        std::shared_ptr<TextRefiner> model;
        std::shared_ptr<TextRefiner> rules;
    };
    Choice choose();

    // The filler rules when they are sure to be the only refiner of a
    // transcript that is still on its way (refinement on, no client, and no
    // reconfiguration pending): their answer can be worked out by the
    // transcription's worker right away. Null otherwise.
    std::shared_ptr<TextRefiner> rulesAhead() const;

    // Off the main thread: the language model's answer, the rules' when it
    // fails or there is none; none when they fail too.
    static std::optional<QString> refine(const std::shared_ptr<TextRefiner> &model,
                                         const std::shared_ptr<TextRefiner> &rules, const QString &text);

private:
    void scheduleConfiguration();

    SettingsStore &m_settings;
    DictationFlowClock &m_clock;
    MakeRefiner m_makeRefiner;
    std::shared_ptr<TextRefiner> m_model;
    std::shared_ptr<TextRefiner> m_rules;
    // Why the endpoint was refused, when refinement is on and it was; the
    // line a dictation refined by the rules instead logs.
    QString m_endpointRefusal;
    bool m_configurationPending = false;
    quint64 m_settingsSerial = 0;
};
