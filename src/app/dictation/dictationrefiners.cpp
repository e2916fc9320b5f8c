#include "dictation/dictationrefiners.h"

#include <QUrl>

#include "common/murmologging.h"
#include "core/ollamaconfiguration.h"
#include "core/ollamaendpoint.h"
#include "core/textrefiner.h"
#include "dictation/dictationflowservices.h"
#include "settings/settingsstore.h"

DictationRefiners::DictationRefiners(SettingsStore &settings, DictationFlowClock &clock, MakeRefiner makeRefiner,
                                     std::shared_ptr<TextRefiner> rules, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(clock), m_makeRefiner(std::move(makeRefiner)),
      m_rules(std::move(rules))
{
    // Without this the server settings edited while the app runs would reach
    // dictations only after a relaunch.
    const auto schedule = [this] { scheduleConfiguration(); };
    connect(&m_settings, &SettingsStore::refinementEnabledChanged, this, schedule);
    connect(&m_settings, &SettingsStore::ollamaEndpointChanged, this, schedule);
    connect(&m_settings, &SettingsStore::ollamaModelChanged, this, schedule);
    connect(&m_settings, &SettingsStore::ollamaTimeoutChanged, this, schedule);
    connect(&m_settings, &SettingsStore::ollamaSystemPromptChanged, this, schedule);
}

void DictationRefiners::configure()
{
    m_configurationPending = false;
    m_endpointRefusal.clear();
    if (!m_settings.refinementEnabled()) {
        m_model.reset();
        return;
    }
    // The one endpoint rule the settings page shows: an address it calls
    // unusable gives no client, and the filler rules refine instead. The
    // reason is logged by each dictation that this leaves to the rules; never
    // the address itself, which may hold a password.
    switch (OllamaEndpoint::check(m_settings.ollamaEndpoint())) {
    case OllamaEndpoint::Problem::none:
        break;
    case OllamaEndpoint::Problem::notAUrl:
        m_endpointRefusal = QStringLiteral("is not a valid address");
        break;
    case OllamaEndpoint::Problem::unsupportedScheme:
        m_endpointRefusal = QStringLiteral("is not an http or https address");
        break;
    case OllamaEndpoint::Problem::noHost:
        m_endpointRefusal = QStringLiteral("names no host");
        break;
    case OllamaEndpoint::Problem::hasUserInfo:
        m_endpointRefusal = QStringLiteral("holds a user name or password, which Murmo never sends");
        break;
    }
    const std::optional<QUrl> endpoint = OllamaEndpoint::parse(m_settings.ollamaEndpoint());
    if (!m_endpointRefusal.isEmpty() || !endpoint) {
        m_model.reset();
        return;
    }
    m_model = m_makeRefiner(OllamaConfiguration(*endpoint, m_settings.ollamaModel(), m_settings.ollamaTimeout(),
                                                m_settings.ollamaSystemPrompt()));
}

DictationRefiners::Choice DictationRefiners::choose()
{
    if (m_configurationPending)
        configure();
    if (!m_model && !m_endpointRefusal.isEmpty())
        qCWarning(lcDictation).noquote()
            << QStringLiteral("refinement skipped, using the filler rules: the Ollama endpoint %1").arg(m_endpointRefusal);
    return {m_model, m_rules};
}

std::shared_ptr<TextRefiner> DictationRefiners::rulesAhead() const
{
    if (m_settings.refinementEnabled() && !m_model && !m_configurationPending)
        return m_rules;
    return nullptr;
}

std::optional<QString> DictationRefiners::refine(const std::shared_ptr<TextRefiner> &model,
                                                 const std::shared_ptr<TextRefiner> &rules, const QString &text)
{
    // A failing language model is not the user's problem: the rules take
    // over, and should they fail too the transcript goes out unrefined.
    // One line each, with the reason and never the transcript.
    if (model) {
        try {
            return model->refine(text);
        } catch (...) {
            qCWarning(lcDictation).noquote()
                << QStringLiteral("refinement failed, using the filler rules: %1").arg(describeCurrentException());
        }
    }
    try {
        return rules->refine(text);
    } catch (...) {
        qCWarning(lcDictation).noquote()
            << QStringLiteral("filler rules failed, keeping the transcript as it is: %1")
                   .arg(describeCurrentException());
        return std::nullopt;
    }
}

void DictationRefiners::scheduleConfiguration()
{
    m_configurationPending = true;
    const quint64 serial = ++m_settingsSerial;
    m_clock.singleShot(settleMs, this, [this, serial] {
        if (serial == m_settingsSerial && m_configurationPending)
            configure();
    });
}
