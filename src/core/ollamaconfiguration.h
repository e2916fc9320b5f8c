#pragma once

#include <QString>
#include <QUrl>

// The four settings of an Ollama refiner. Nothing is validated here.
struct OllamaConfiguration
{
    OllamaConfiguration(const QUrl &endpoint = defaultEndpoint(),
                        const QString &model = defaultModel(),
                        double timeout = defaultTimeout,
                        const QString &systemPrompt = defaultSystemPrompt());

    QUrl endpoint;        // base address of the server
    QString model;        // model the server is to run
    double timeout;       // seconds; see OllamaRefiner for values <= 0
    QString systemPrompt; // instruction sent with every request

    static QUrl defaultEndpoint();    // http://127.0.0.1:11434
    static QString defaultModel();    // "llama3.2:3b"
    static constexpr double defaultTimeout = 10.0;
    static const QString &defaultSystemPrompt();
};
