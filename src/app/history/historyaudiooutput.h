#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QAudioSink;

// Where a recording is played: pulls raw samples from a source until it runs
// dry. One output plays one source once; main thread.
class HistoryAudioOutput : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts pulling `source` (samples in `format`) from its current
    // position. False when the output cannot play it.
    virtual bool start(QIODevice *source, const QAudioFormat &format) = 0;
    // Holds the position.
    virtual void suspend() = 0;
    // Plays on from the held position; false when the output refuses.
    virtual bool resume() = 0;
    virtual void stop() = 0;

signals:
    // The source ran dry and what it gave has been heard, or the output
    // failed while playing.
    void finished();
};

using HistoryAudioOutputFactory = std::function<std::unique_ptr<HistoryAudioOutput>()>;

// The system's default output through Qt Multimedia (QAudioSink; PulseAudio
// or PipeWire on the desktop), without any media framework.
class QtHistoryAudioOutput : public HistoryAudioOutput
{
    Q_OBJECT

public:
    explicit QtHistoryAudioOutput(QObject *parent = nullptr);
    ~QtHistoryAudioOutput() override;

    bool start(QIODevice *source, const QAudioFormat &format) override;
    void suspend() override;
    bool resume() override;
    void stop() override;

    static HistoryAudioOutputFactory factory();

private:
    void onStateChanged();
    void checkDrained();

    QAudioSink *m_sink = nullptr;
    QIODevice *m_source = nullptr;
    QAudioFormat m_format;
    QTimer m_drain;
    int m_drainChecks = 0;
    bool m_finished = false;
};
