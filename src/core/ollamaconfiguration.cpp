/*
 * Supplies the defaults used for any argument left out of the constructor, which copies the four
 * values as given.
 */
#include "core/ollamaconfiguration.h"
#include <QStringList>

OllamaConfiguration::OllamaConfiguration(const QUrl &endpoint, const QString &model, double timeout,
                                         const QString &systemPrompt)
    : endpoint(endpoint), model(model), timeout(timeout), systemPrompt(systemPrompt)
{
}

QUrl OllamaConfiguration::defaultEndpoint()
{
    // A loopback address over plain http, which OllamaEndpoint accepts and does not count as
    // travelling in clear.
    return QUrl(QStringLiteral("http://127.0.0.1:11434"));
}

QString OllamaConfiguration::defaultModel()
{
    return QStringLiteral("llama3.2:3b");
}

// One rule per line, joined with newline characters; the reference returned stays valid for the
// rest of the process.
const QString &OllamaConfiguration::defaultSystemPrompt()
{
    // Function-local static: built once, thread-safe first use.
    static const QString prompt = QStringList{
        QStringLiteral("You are a text cleanup assistant. Clean up dictated speech into polished written text."),
        QStringLiteral("Rules:"),
        QString::fromUtf8("- Remove filler words (um, uh, like, you know, deci, p\u0103i, etc.)"),
        QStringLiteral("- Fix grammar and punctuation"),
        QString::fromUtf8("- Keep the original language \u2014 do NOT translate"),
        QStringLiteral("- Preserve the original meaning exactly"),
        QStringLiteral("- Do not add or remove information"),
        QStringLiteral("- Return ONLY the cleaned text, no explanations"),
    }.join(QLatin1Char('\n'));
    return prompt;
}
