#pragma once

#include "history/historyaudiooutput.h"

#include <QList>
#include <QPointer>
#include <QStringList>

// An audio output that plays nothing: it reads what it is given, logs every
// call and answers as the test tells it.
class FakeAudioOutput : public HistoryAudioOutput
{
    Q_OBJECT

public:
    struct Script
    {
        bool refuseStart = false;
        bool refuseResume = false;
        QStringList log;                        // "start", "suspend", "resume", "stop", "destroyed"
        QList<QPointer<FakeAudioOutput>> made;  // every output made, in order
        QList<QByteArray> heard;                // the bytes each output read at start
        QList<QAudioFormat> formats;
    };

    explicit FakeAudioOutput(Script *script) : m_script(script) {}
    ~FakeAudioOutput() override { m_script->log << QStringLiteral("destroyed"); }

    bool start(QIODevice *source, const QAudioFormat &format) override
    {
        m_script->log << QStringLiteral("start");
        m_script->formats << format;
        m_script->heard << source->readAll();
        return !m_script->refuseStart;
    }
    void suspend() override { m_script->log << QStringLiteral("suspend"); }
    bool resume() override
    {
        m_script->log << QStringLiteral("resume");
        return !m_script->refuseResume;
    }
    void stop() override { m_script->log << QStringLiteral("stop"); }

    // As a real output does when the recording has been heard.
    void finish() { emit finished(); }

    static HistoryAudioOutputFactory factory(Script *script)
    {
        return [script] {
            auto output = std::make_unique<FakeAudioOutput>(script);
            script->made << output.get();
            return output;
        };
    }

private:
    Script *m_script;
};
