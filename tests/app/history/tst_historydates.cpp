#include <QTest>
#include <QThread>

#include <memory>

#include "dictation/historyentry.h"
#include "history/historydates.h"
#include "history/historydetailpanel.h"

class TestHistoryDates : public QObject
{
    Q_OBJECT

private slots:
    // A date before the common era says so; any other date reads as before.
    void eraShownOnlyBeforeTheCommonEra_data()
    {
        QTest::addColumn<double>("referenceSeconds");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected"); // the whole text, or "~" and a part of it
        const double ordinary = HistoryEntry::referenceSeconds(QDateTime(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC));
        QTest::newRow("ordinary, en") << ordinary << "en_US" << "Jan 31, 2025, 9:05:07\u202FAM";
        QTest::newRow("ordinary, ro") << ordinary << "ro_RO" << "31 ian. 2025, 09:05:07";
        // The clamped ends of what history.json may hold.
        QTest::newRow("far past, en") << -1e300 << "en_US" << "~BC";
        QTest::newRow("far past, ro") << -1e300 << "ro_RO" << "~î.Hr.";
        QTest::newRow("far future, en") << 1e300 << "en_US" << "~3170";
        QTest::newRow("44 BC, en") << HistoryEntry::referenceSeconds(QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC))
                                   << "en_US" << "~44 BC";
    }
    void eraShownOnlyBeforeTheCommonEra()
    {
        QFETCH(double, referenceSeconds);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const std::optional<QDateTime> date = HistoryEntry::dateFromReferenceSeconds(referenceSeconds);
        QVERIFY(date && date->isValid());
        const QString shown = HistoryDates::dateTime(*date, QLocale(locale));
        if (expected.startsWith(QLatin1Char('~')))
            QVERIFY2(shown.contains(expected.mid(1)), qPrintable(shown));
        else
            QCOMPARE(shown, expected);
        if (referenceSeconds > 0)
            QVERIFY2(!shown.contains(QStringLiteral("BC")) && !shown.contains(QStringLiteral("AD")), qPrintable(shown));
    }

    // How long ago, in the locale's words and plural forms; the C and POSIX
    // locales (what LANG=C.UTF-8 gives) write English.
    void relativeAgeHasTheLocalesPluralForms_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        const QLocale c(QLocale::C);
        QTest::newRow("C, one day") << c << qint64(86400 + 5) << "1 day ago";
        QTest::newRow("C, two days") << c << qint64(2 * 86400) << "2 days ago";
        QTest::newRow("C, one hour") << c << qint64(3600) << "1 hr. ago";
        QTest::newRow("C, one week") << c << qint64(7 * 86400) << "1 wk. ago";
        QTest::newRow("C, one year") << c << qint64(365 * 86400) << "1 yr. ago";
        QTest::newRow("C, under a minute") << c << qint64(59) << "now";
        QTest::newRow("POSIX, one day") << QLocale(QStringLiteral("POSIX")) << qint64(86400) << "1 day ago";
        QTest::newRow("en_US, one day") << QLocale(QStringLiteral("en_US")) << qint64(86400) << "1 day ago";
        QTest::newRow("en_US, two days") << QLocale(QStringLiteral("en_US")) << qint64(2 * 86400) << "2 days ago";
    }
    void relativeAgeHasTheLocalesPluralForms()
    {
        QFETCH(QLocale, locale);
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
        QCOMPARE(HistoryDates::relativeAge(now.addSecs(-seconds), now, locale), expected);
    }

    // The C and POSIX locales (what LANG=C gives) write English dates and
    // paste times, not the root locale's "2025 M01 31 09:05:07".
    void dateTimeIsEnglishInTheCAndPosixLocales_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale(QLocale::C);
        QTest::newRow("POSIX") << QLocale(QStringLiteral("POSIX"));
        QTest::newRow("C.UTF-8") << QLocale(QStringLiteral("C.UTF-8"));
    }
    void dateTimeIsEnglishInTheCAndPosixLocales()
    {
        QFETCH(QLocale, locale);
        const QDateTime moment(QDate(2026, 12, 16), QTime(8, 52, 22), Qt::UTC);
        const QString english = QStringLiteral("Dec 16, 2026, 8:52:22\u202FAM");
        QCOMPARE(HistoryDates::dateTime(moment, locale), english);

        HistoryEntry entry;
        entry.pasteTargetAppName = QStringLiteral("Firefox");
        entry.pasteTimestamp = moment;
        QCOMPARE(HistoryDetailPanel::pasteMetadataLines(entry, AppLanguage::en, locale).last(),
                 QStringLiteral("Paste time: ") + english);

        const QString beforeCommonEra = HistoryDates::dateTime(QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC), locale);
        QVERIFY2(beforeCommonEra.startsWith(QStringLiteral("Mar 1")) && beforeCommonEra.contains(QStringLiteral(", 44 BC, ")),
                 qPrintable(beforeCommonEra));
    }

    // Formatters made ahead on another thread format as those made on first
    // use; let go, they are made again by the next date.
    void preparedAheadFormatsTheSame_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en") << "en_US";
        QTest::newRow("ro") << "ro_RO";
        QTest::newRow("ar, another digit set") << "ar_EG";
    }
    void preparedAheadFormatsTheSame()
    {
        QFETCH(QString, locale);
        const QLocale shownIn(locale);
        const QDateTime then(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
        const QDateTime now = then.addSecs(3 * 3600 + 5);
        const QString date = HistoryDates::dateTime(then, shownIn);
        const QString age = HistoryDates::relativeAge(then, now, shownIn);
        QVERIFY(!date.isEmpty() && !age.isEmpty());

        HistoryDates::release();
        QVERIFY(!HistoryDates::isPrepared(shownIn));
        std::unique_ptr<QThread> worker(QThread::create([shownIn] { HistoryDates::prepare(shownIn); }));
        worker->start();
        QVERIFY(worker->wait(30000));
        QVERIFY(HistoryDates::isPrepared(shownIn));
        QCOMPARE(HistoryDates::dateTime(then, shownIn), date);
        QCOMPARE(HistoryDates::relativeAge(then, now, shownIn), age);

        HistoryDates::release();
        QCOMPARE(HistoryDates::dateTime(then, shownIn), date);
        QCOMPARE(HistoryDates::relativeAge(then, now, shownIn), age);
    }
};

QTEST_GUILESS_MAIN(TestHistoryDates)
#include "tst_historydates.moc"
