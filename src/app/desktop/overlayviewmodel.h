#pragma once

#include "common/applanguage.h"
#include "common/dictationstate.h"

#include <QObject>

// What the overlay draws: the dictation state, the language of its help text
// and the input level. Written by OverlayPanelController on the main thread;
// the content view repaints on every change.
class OverlayViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double audioLevel READ audioLevel WRITE setAudioLevel NOTIFY audioLevelChanged)
public:
    explicit OverlayViewModel(QObject *parent = nullptr) : QObject(parent) {}

    DictationState state() const { return m_state; }
    AppLanguage language() const { return m_language; }
    double audioLevel() const { return m_audioLevel; }

    // A write announces itself only when it changes the value.
    void setState(const DictationState &state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit stateChanged();
    }
    void setLanguage(AppLanguage language)
    {
        if (language == m_language)
            return;
        m_language = language;
        emit languageChanged();
    }
    void setAudioLevel(double level)
    {
        if (level == m_audioLevel)
            return;
        m_audioLevel = level;
        emit audioLevelChanged();
    }

signals:
    void stateChanged();
    void languageChanged();
    void audioLevelChanged();

private:
    DictationState m_state = DictationState::idle();
    AppLanguage m_language = AppLanguage::ro;
    double m_audioLevel = 0.0;
};
