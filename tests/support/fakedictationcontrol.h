#pragma once

#include "studio/studiodictationcontrol.h"

// A scripted controller: records the calls a page makes and moves through
// the states the test sets. Like the real one it takes a start only from
// idle or done and a stop only while recording.
class FakeDictationControl final : public StudioDictationControl
{
    Q_OBJECT

public:
    // What a start leads to at once: recording, or nothing yet (a
    // permission still being answered; the test sets the state later).
    enum class StartAnswer { recording, later };
    StartAnswer startAnswer = StartAnswer::recording;
    int starts = 0;
    int stops = 0;

    DictationState state() const override { return m_state; }
    double audioLevel() const override { return m_level; }
    QString lastTranscript() const override { return m_transcript; }
    bool accessibilityGranted() const override { return m_accessibility; }

    void startDictation() override
    {
        ++starts;
        if (!m_state.is(DictationState::Kind::idle) && !m_state.is(DictationState::Kind::done))
            return;
        if (startAnswer == StartAnswer::recording)
            setState(DictationState::recording());
    }
    void stopAndProcess() override
    {
        ++stops;
        if (m_state.is(DictationState::Kind::recording))
            setState(DictationState::transcribing());
    }

    void setState(const DictationState &state)
    {
        m_state = state;
        emit stateChanged(state);
    }
    void setLevel(double level)
    {
        m_level = level;
        emit audioLevelChanged(level);
    }
    void setTranscript(const QString &text)
    {
        m_transcript = text;
        emit lastTranscriptChanged(text);
    }
    void setAccessibility(bool granted)
    {
        m_accessibility = granted;
        emit accessibilityGrantedChanged(granted);
    }

private:
    DictationState m_state;
    double m_level = 0.0;
    QString m_transcript;
    bool m_accessibility = true;
};
