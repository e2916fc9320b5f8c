/*
 * Implements the Studio face over the flow manager and the guard that keeps a page's start/stop
 * button from acting twice. The face forwards the manager's four signals and answers with neutral
 * values once the manager is gone. The guard marks a press pending, posts the work to a later turn
 * of the event loop and records whether it started or stopped a dictation. Each later state change
 * passes through follow, which clears that operation once the controller shows its end, and
 * updateRunning emits only when the running flag really flips.
 */
#include "studio/studiodictationcontrol.h"

#include "common/workers.h"
#include "dictation/dictationflowmanager.h"

FlowManagerDictationControl::FlowManagerDictationControl(DictationFlowManager *flowManager, QObject *parent)
    : StudioDictationControl(parent), m_flowManager(flowManager)
{
    connect(flowManager, &DictationFlowManager::stateChanged, this, &StudioDictationControl::stateChanged);
    connect(flowManager, &DictationFlowManager::audioLevelChanged, this, &StudioDictationControl::audioLevelChanged);
    connect(flowManager, &DictationFlowManager::lastTranscriptChanged, this,
            &StudioDictationControl::lastTranscriptChanged);
    connect(flowManager, &DictationFlowManager::accessibilityGrantedChanged, this,
            &StudioDictationControl::accessibilityGrantedChanged);
}

DictationState FlowManagerDictationControl::state() const
{
    // The manager is held through QPointer, so after it is destroyed every getter gives idle,
    // zero, an empty string or false, and the two operations do nothing.
    return m_flowManager ? m_flowManager->state() : DictationState::idle();
}

double FlowManagerDictationControl::audioLevel() const
{
    return m_flowManager ? m_flowManager->audioLevel() : 0.0;
}

QString FlowManagerDictationControl::lastTranscript() const
{
    return m_flowManager ? m_flowManager->lastTranscript() : QString();
}

bool FlowManagerDictationControl::accessibilityGranted() const
{
    return m_flowManager && m_flowManager->accessibilityGranted();
}

void FlowManagerDictationControl::startDictation()
{
    if (m_flowManager)
        m_flowManager->startDictation();
}

void FlowManagerDictationControl::stopAndProcess()
{
    if (m_flowManager)
        m_flowManager->stopAndProcess();
}

DictationActionGuard::DictationActionGuard(StudioDictationControl *control, QObject *parent)
    : QObject(parent), m_control(control)
{
    connect(control, &StudioDictationControl::stateChanged, this, &DictationActionGuard::follow);
}

bool DictationActionGuard::press()
{
    if (isRunning())
        return false;
    // Set before posting so isRunning turns true at once, and a second click during the wait is
    // refused.
    m_pressPending = true;
    updateRunning();
    Workers::post(this, [this] { runPress(); });
    return true;
}

void DictationActionGuard::runPress()
{
    // Cleared first, so if the state is neither recording, idle nor done, nothing is called and
    // the guard stops running at the updateRunning below.
    m_pressPending = false;
    // The state when the task runs decides, not the state at the press.
    const DictationState state = m_control->state();
    if (state.is(DictationState::Kind::recording)) {
        m_operation = Operation::stopping;
        m_control->stopAndProcess();
        // Still recording after the call: the controller did not take it up.
        if (m_operation == Operation::stopping && m_control->state().is(DictationState::Kind::recording))
            m_operation = Operation::none;
    } else if (state.is(DictationState::Kind::idle) || state.is(DictationState::Kind::done)) {
        m_operation = Operation::starting;
        m_control->startDictation();
    }
    updateRunning();
}

void DictationActionGuard::follow(const DictationState &state)
{
    using Kind = DictationState::Kind;
    switch (m_operation) {
    case Operation::none:
        return;
    case Operation::starting:
        // A done that turns idle meanwhile is the previous dictation's end.
        if (!state.is(Kind::idle) && !state.is(Kind::done))
            m_operation = Operation::none;
        break;
    case Operation::stopping:
        // A plain done keeps a stop running, which covers the pause between done and idle; only
        // idle, a failure or a fresh recording ends it.
        if (state.is(Kind::idle) || state.isError() || state.is(Kind::recording))
            m_operation = Operation::none;
        break;
    }
    updateRunning();
}

void DictationActionGuard::updateRunning()
{
    const bool running = isRunning();
    // Emits only on a real flip, so repeated state changes with the same outcome leave connected
    // buttons alone.
    if (running == m_reportedRunning)
        return;
    m_reportedRunning = running;
    emit runningChanged(running);
}
