#include "studio/dictationstatepresentation.h"

#include <QtTest>

using Kind = DictationState::Kind;
using Key = L10n::Key;

class DictationStatePresentationTest : public QObject
{
    Q_OBJECT

private slots:
    void table_data()
    {
        QTest::addColumn<DictationState>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("buttonTone");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("acceptsPress");

        const int success = int(StatusPillTone::success), accent = int(StatusPillTone::accent),
                  neutral = int(StatusPillTone::neutral), danger = int(StatusPillTone::danger);
        const int primary = int(StudioButtonTone::primary), dangerButton = int(StudioButtonTone::danger);
        const QString start = "Start Recording", stop = "Stop + Transcribe";
        QTest::newRow("idle") << DictationState::idle() << "checkmark.seal.fill" << "Ready" << success << start
                              << primary << false << true;
        // A key that is not heard is no Ready: its own sign and tone; the
        // Studio's button still starts a dictation.
        QTest::newRow("key not heard") << DictationState::idle("Murmo is connecting to the desktop to hear Right Alt.")
                                       << "keyboard.badge.exclamationmark" << "Key not heard" << neutral << start
                                       << primary << false << true;
        QTest::newRow("recording") << DictationState::recording() << "waveform.circle.fill" << "Recording" << accent
                                   << stop << dangerButton << false << true;
        QTest::newRow("transcribing") << DictationState::transcribing() << "hourglass" << "Transcribing" << neutral
                                      << start << primary << true << false;
        QTest::newRow("optimizingQuality") << DictationState::optimizingQuality() << "hourglass"
                                           << "Optimizing quality..." << neutral << start << primary << true << false;
        QTest::newRow("refining") << DictationState::refining() << "hourglass" << "Refining" << neutral << start
                                  << primary << true << false;
        QTest::newRow("pasting") << DictationState::pasting() << "hourglass" << "Pasting" << neutral << start
                                 << primary << true << false;
        QTest::newRow("done") << DictationState::done() << "checkmark.circle.fill" << "Done" << success << start
                              << primary << false << true;
        QTest::newRow("error") << DictationState::error("Microphone access denied") << "exclamationmark.triangle.fill"
                               << "Error" << danger << start << primary << false << false;
    }

    void table()
    {
        QFETCH(DictationState, state);
        QFETCH(QString, icon);
        QFETCH(QString, label);
        QFETCH(int, tone);
        QFETCH(QString, title);
        QFETCH(int, buttonTone);
        QFETCH(bool, busy);
        QFETCH(bool, acceptsPress);

        const DictationStatePresentation &look = DictationStatePresentation::of(state);
        QCOMPARE(look.iconName(), icon);
        QCOMPARE(look.labelText(AppLanguage::en), label);
        // The pill text is the state's label, never the error's message.
        QCOMPARE(look.labelText(AppLanguage::ro), L10n::dictationStateLabel(state, AppLanguage::ro));
        QCOMPARE(int(look.tone), tone);
        QCOMPARE(look.buttonTitleText(AppLanguage::en), title);
        QCOMPARE(int(look.buttonTone), buttonTone);
        QCOMPARE(look.busy, busy);
        QCOMPARE(DictationStatePresentation::acceptsPress(state), acceptsPress);
    }
};

QTEST_GUILESS_MAIN(DictationStatePresentationTest)
#include "tst_dictationstatepresentation.moc"
