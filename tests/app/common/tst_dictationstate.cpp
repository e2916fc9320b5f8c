#include <QTest>

#include "common/dictationstate.h"

class TestDictationState : public QObject
{
    Q_OBJECT
private slots:
    void errorsCompareByMessage()
    {
        QCOMPARE(DictationState::error("a"), DictationState::error("a"));
        QVERIFY(DictationState::error("a") != DictationState::error("b"));
    }

    void casesAreDistinct()
    {
        const QList<DictationState> all = {DictationState::idle(), DictationState::recording(),
                                           DictationState::transcribing(), DictationState::optimizingQuality(),
                                           DictationState::refining(), DictationState::pasting(),
                                           DictationState::done(), DictationState::error(QString())};
        for (int i = 0; i < all.size(); ++i)
            for (int j = 0; j < all.size(); ++j)
                QCOMPARE(all[i] == all[j], i == j);
        QCOMPARE(DictationState(), DictationState::idle());
        QVERIFY(DictationState::error("x").isError());
        QVERIFY(!DictationState::done().isError());
    }
};

QTEST_GUILESS_MAIN(TestDictationState)
#include "tst_dictationstate.moc"
