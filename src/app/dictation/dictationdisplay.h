#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "common/applanguage.h"
#include "common/dictationstate.h"

class DictationFlowClock;
struct DictationRun;

// What the user is shown while several dictations may be under way: the
// newest dictation is the one on screen, from its press to its end. An
// earlier dictation changes the screen only while it is still the newest
// (no later press came); what goes wrong with it afterwards is told with the
// newest one's end, or at once when that has ended, without cutting a newer
// recording or display short. Ends return to idle on their own: done after
// 2 s, an error or a notice after 3 s, unless something else was shown since.
class DictationDisplay
{
public:
    static constexpr int errorResetMs = 3000;
    static constexpr int doneResetMs = 2000;

    // What the display drives: the state on screen, how to put one there,
    // and the idle state of the moment (it may say why the key starts
    // nothing now).
    struct Screen
    {
        std::function<DictationState()> current;
        std::function<void(const DictationState &)> show;
        std::function<DictationState()> idle;
        std::function<AppLanguage()> language;
    };

    // Timers run on `clock`, bound to `context`.
    DictationDisplay(Screen screen, DictationFlowClock &clock, QObject *context);

    // Puts `state` on screen as it stands, whoever's it is.
    void show(const DictationState &state);
    // Idle, with the notice of the moment.
    void showIdle() { show(m_screen.idle()); }

    // A press: its dictation is the newest from now on, and under way until
    // it ends; returns its number.
    quint64 pressed();
    bool isNewest(const DictationRun &run) const;
    // The newest dictation is starting, recording or being processed.
    bool newestUnderWay() const { return m_newestUnderWay; }

    // The run's state of the moment: on screen while it is the newest.
    void present(DictationRun &run, const DictationState &state);
    // The run's last state, done or an error, with what else the user is to
    // learn of it.
    void end(DictationRun &run, const DictationState &end);
    // A run that ended saying its text may not have been pasted was pasted
    // after all (the application asked for it late): its end becomes `end`
    // where the user is still to see it, on screen as the newest dictation's
    // end or kept to be told with a newer one's; once it has gone by, nothing
    // is shown anew.
    void pastedAfterAll(DictationRun &run, const DictationState &end);
    // The newest dictation failed before it recorded anything.
    void failStart(const QString &message);
    // The newest press was cancelled: the dictation of `latest` (the last
    // run, null when none is left) is the newest again and shows as it stands
    // while it is under way; otherwise what was kept to be told is told now.
    // False when there is nothing to show.
    bool returnTo(const DictationRun *latest);

private:
    // `end` with what the user is to learn of how its recording ended.
    DictationState withReleaseNotice(const DictationRun &run, const DictationState &end) const;
    QString earlierNotice(const QString &message) const;
    void tellOfEarlier(const DictationRun &run, const QString &message);
    // The newest dictation's end, with what is still to be told of earlier
    // ones, and its timed return to idle.
    void showEnd(DictationState state);
    void scheduleReset(int ms, bool (*stillShowing)(const DictationState &));
    static bool ends(const DictationState &state) { return state.is(DictationState::Kind::done) || state.isError(); }

    Screen m_screen;
    DictationFlowClock &m_clock;
    QPointer<QObject> m_context;
    // Bumped by every state shown: a timed return to idle acts only when
    // nothing was shown after the state that scheduled it.
    quint64 m_shownSerial = 0;
    // Bumped by every press.
    quint64 m_newest = 0;
    bool m_newestUnderWay = false;
    // What the user is still to learn of earlier dictations, told with the
    // newest one's end: the run each is of, and the words.
    struct EarlierNotice
    {
        quint64 run = 0;
        QString text;
    };
    QList<EarlierNotice> m_earlierNotices;
};
