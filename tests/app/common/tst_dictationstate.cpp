/*
 * Checks the equality rules of DictationState's factory values: each kind is distinct, and for
 * error and done the attached message also takes part in equality.
 */
#include <QTest>

#include "common/dictationstate.h"

class TestDictationState : public QObject
{
    Q_OBJECT
private slots:
    // A done state with a notice is shown differently from a plain one.
    void errorsAndNoticesCompareByMessage()
    {
        // Two errors are equal only when their messages match.
        QCOMPARE(DictationState::error("a"), DictationState::error("a"));
        QVERIFY(DictationState::error("a") != DictationState::error("b"));
        QCOMPARE(DictationState::done("cut"), DictationState::done("cut"));
        QVERIFY(DictationState::done("cut") != DictationState::done());
        QCOMPARE(DictationState::done("cut").message(), QStringLiteral("cut"));
        QVERIFY(DictationState::done("cut").is(DictationState::Kind::done));
    }

    void casesAreDistinct()
    {
        // An error with an empty message is in the list too, and every pair is compared, so each
        // kind differs from all seven others.
        const QList<DictationState> all = {DictationState::idle(), DictationState::recording(),
                                           DictationState::transcribing(), DictationState::optimizingQuality(),
                                           DictationState::refining(), DictationState::pasting(),
                                           DictationState::done(), DictationState::error(QString())};
        for (int i = 0; i < all.size(); ++i)
            for (int j = 0; j < all.size(); ++j)
                QCOMPARE(all[i] == all[j], i == j);
        // A default-constructed state is idle.
        QCOMPARE(DictationState(), DictationState::idle());
        QVERIFY(DictationState::error("x").isError());
        QVERIFY(!DictationState::done().isError());
    }
};

QTEST_GUILESS_MAIN(TestDictationState)
#include "tst_dictationstate.moc"
