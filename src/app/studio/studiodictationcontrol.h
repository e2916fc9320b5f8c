#pragma once

#include "common/dictationstate.h"

#include <QObject>
#include <QPointer>
#include <QString>

class DictationFlowManager;

// What a Studio page sees of the dictation controller: the published values
// it shows and the two operations its start/stop button calls. The pages
// talk to this face so a test can drive them with a scripted controller.
class StudioDictationControl : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual DictationState state() const = 0;
    virtual double audioLevel() const = 0;
    virtual QString lastTranscript() const = 0;
    virtual bool accessibilityGranted() const = 0;
    virtual void startDictation() = 0;
    virtual void stopAndProcess() = 0;

signals:
    void stateChanged(const DictationState &state);
    void audioLevelChanged(double level);
    void lastTranscriptChanged(const QString &text);
    void accessibilityGrantedChanged(bool granted);
};

// The face over the application's controller; forwards its signals.
class FlowManagerDictationControl final : public StudioDictationControl
{
    Q_OBJECT

public:
    explicit FlowManagerDictationControl(DictationFlowManager *flowManager, QObject *parent = nullptr);

    DictationState state() const override;
    double audioLevel() const override;
    QString lastTranscript() const override;
    bool accessibilityGranted() const override;
    void startDictation() override;
    void stopAndProcess() override;

private:
    QPointer<DictationFlowManager> m_flowManager;
};

// The re-entry guard of a page's start/stop button. A press is accepted only
// while no earlier one is still running; it reads the state on the next turn
// of the event loop and starts (idle, done) or stops (recording) a dictation.
// The operation counts as running until the controller shows it has ended:
// a start once the recording runs or the start has failed; a stop once the
// processing is back at idle, has failed, or a new dictation began after its
// done. So after a stop from the page its button stays disabled through the
// processing and the pause in done, while a dictation run with the global key
// never sets the guard.
class DictationActionGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    explicit DictationActionGuard(StudioDictationControl *control, QObject *parent = nullptr);

    bool isRunning() const { return m_operation != Operation::none || m_pressPending; }

    // False when a press is already running (nothing happens then).
    bool press();

signals:
    void runningChanged(bool running);

private:
    enum class Operation { none, starting, stopping };

    void runPress();
    void follow(const DictationState &state);
    void updateRunning();

    StudioDictationControl *m_control;
    Operation m_operation = Operation::none;
    bool m_pressPending = false;
    bool m_reportedRunning = false;
};
