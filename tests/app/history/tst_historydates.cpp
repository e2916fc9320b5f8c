/*
 * Tests HistoryDates, which formats absolute dates and "how long ago" ages for the History page,
 * against fixed moments in many locales. The rows check that an era marker appears only before the
 * common era, and that C, POSIX and locales without age words fall back to English. They also
 * check that scripts survive, both in QLocale objects and in the modifiers of POSIX locale names,
 * and that formatters prepared on another thread, or released and rebuilt, give the same text. One
 * test runs only under a specific LANG, to check the overloads that use the system locale.
 */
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
        // Built through HistoryEntry's reference seconds, the form history.json stores, so each
        // row starts from a value the store could hold.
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
        // A value that converts to no date fails here instead of being formatted.
        const std::optional<QDateTime> date = HistoryEntry::dateFromReferenceSeconds(referenceSeconds);
        QVERIFY(date && date->isValid());
        const QString shown = HistoryDates::dateTime(*date, QLocale(locale));
        // A leading "~" marks a row that is checked only for containing the rest of the text,
        // since the full text at the far ends depends on the clamp.
        if (expected.startsWith(QLatin1Char('~')))
            QVERIFY2(shown.contains(expected.mid(1)), qPrintable(shown));
        else
            QCOMPARE(shown, expected);
        // Rows with positive reference seconds must show neither era marker.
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
        // Five seconds past a day still reads as one day, while 59 seconds reads as now. Hours,
        // weeks and years use abbreviated units.
        QTest::newRow("C, one day") << c << qint64(86400 + 5) << "1 day ago";
        QTest::newRow("C, two days") << c << qint64(2 * 86400) << "2 days ago";
        QTest::newRow("C, one hour") << c << qint64(3600) << "1 hr. ago";
        QTest::newRow("C, one week") << c << qint64(7 * 86400) << "1 wk. ago";
        QTest::newRow("C, one year") << c << qint64(365 * 86400) << "1 yr. ago";
        QTest::newRow("C, under a minute") << c << qint64(59) << "now";
        // POSIX and en_US give the same words as C.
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
        // The age is measured back from a fixed now, so the rows never depend on the real clock.
        QCOMPARE(HistoryDates::relativeAge(now.addSecs(-seconds), now, locale), expected);
    }

    // A locale whose data has no words for ages gets the English ones the C
    // locale gets, not the root's "-1 d"; one with words keeps them, in its
    // script.
    void relativeAgeIsWordedInEveryLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("expected"); // a day, three hours, under a minute
        const QStringList english{ "1 day ago", "3 hr. ago", "now" };
        // The data for these locales has no age words, so each must give the English list.
        for (const char *name : { "pa_PK", "ks_IN", "mni_IN", "sat_IN", "ff_SN", "yo_NG", "ig_NG", "xh_ZA" })
            QTest::newRow(name) << QLocale(QString::fromLatin1(name)) << english;
        // Its own words for years only.
        QTest::newRow("ku_TR") << QLocale(QStringLiteral("ku_TR")) << english;
        // Locales that do have age words keep them; each expected list is in that locale's
        // language and script.
        QTest::newRow("de_DE") << QLocale(QStringLiteral("de_DE")) << QStringList{ "vor 1 Tag", "vor 3 Std.", "jetzt" };
        QTest::newRow("ro_RO") << QLocale(QStringLiteral("ro_RO")) << QStringList{ "acum 1 zi", "acum 3 h", "acum" };
        QTest::newRow("zu_ZA") << QLocale(QStringLiteral("zu_ZA"))
                               << QStringList{ "1 usuku olwedlule", "emahoreni angu-3 edlule", "manje" };
        QTest::newRow("ar_EG") << QLocale(QStringLiteral("ar_EG"))
                               << QStringList{ "\u0642\u0628\u0644 \u064A\u0648\u0645 \u0648\u0627\u062D\u062F",
                                               "\u0642\u0628\u0644 \u0663 \u0633\u0627\u0639\u0627\u062A",
                                               "\u0627\u0644\u0622\u0646" };
        QTest::newRow("sr_RS") << QLocale(QStringLiteral("sr_RS"))
                               << QStringList{ "\u043F\u0440\u0435 1 \u0434.", "\u043F\u0440\u0435 3 \u0447.",
                                               "\u0441\u0430\u0434\u0430" };
        QTest::newRow("sr_Latn_RS") << QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia)
                                    << QStringList{ "pre 1 d.", "pre 3 \u010D.", "sada" };
        QTest::newRow("uz_Cyrl_UZ") << QLocale(QLocale::Uzbek, QLocale::CyrillicScript, QLocale::Uzbekistan)
                                    << QStringList{ "1 \u043A\u0443\u043D \u043E\u043B\u0434\u0438\u043D",
                                                    "3 \u0441\u043E\u0430\u0442 \u043E\u043B\u0434\u0438\u043D",
                                                    "\u04B3\u043E\u0437\u0438\u0440" };
    }
    void relativeAgeIsWordedInEveryLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, expected);
        const QDateTime now(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
        // Ages of one day, three hours and twenty seconds, in the order of the expected list.
        const QStringList shown{ HistoryDates::relativeAge(now.addSecs(-86400), now, locale),
                                 HistoryDates::relativeAge(now.addSecs(-3 * 3600), now, locale),
                                 HistoryDates::relativeAge(now.addSecs(-20), now, locale) };
        QCOMPARE(shown, expected);
    }

    // Dates keep the locale's script too: Serbian in Latin and in Cyrillic.
    void dateTimeKeepsTheScript()
    {
        const QDateTime idesOfMarch(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC);
        // The date is 15 March 44 BC, so both forms must show the era marker in their own script.
        const QString latin =
            HistoryDates::dateTime(idesOfMarch, QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia));
        const QString cyrillic =
            HistoryDates::dateTime(idesOfMarch, QLocale(QLocale::Serbian, QLocale::CyrillicScript, QLocale::Serbia));
        QVERIFY2(latin.contains(QStringLiteral("p. n. e.")) && latin.contains(QStringLiteral("mar")), qPrintable(latin));
        QVERIFY2(cyrillic.contains(QStringLiteral("\u043F. \u043D. \u0435.")), qPrintable(cyrillic));
    }

    // The script a POSIX locale name asks for in its modifier, which Qt's
    // system locale leaves out; other modifiers and names of another
    // language change nothing.
    void posixNamesKeepTheirScript_data()
    {
        QTest::addColumn<QLocale>("system");
        QTest::addColumn<QByteArray>("posixName");
        QTest::addColumn<QLocale>("expected");
        const QLocale serbian(QLocale::Serbian, QLocale::CyrillicScript, QLocale::Serbia);
        const QLocale serbianLatin(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
        const QLocale uzbek(QLocale::Uzbek, QLocale::LatinScript, QLocale::Uzbekistan);
        const QLocale catalan(QStringLiteral("ca_ES"));
        // The system locale stands for what Qt builds from LANG, which lacks the modifier's
        // script; posixName is the raw name.
        QTest::newRow("sr_RS.UTF-8@latin") << serbian << QByteArray("sr_RS.UTF-8@latin") << serbianLatin;
        QTest::newRow("sr_RS@latin") << serbian << QByteArray("sr_RS@latin") << serbianLatin;
        QTest::newRow("sr_RS.UTF-8") << serbian << QByteArray("sr_RS.UTF-8") << serbian;
        QTest::newRow("uz_UZ.UTF-8@cyrillic")
            << uzbek << QByteArray("uz_UZ.UTF-8@cyrillic")
            << QLocale(QLocale::Uzbek, QLocale::CyrillicScript, QLocale::Uzbekistan);
        QTest::newRow("ks_IN@devanagari") << QLocale(QStringLiteral("ks_IN")) << QByteArray("ks_IN@devanagari")
                                          << QLocale(QLocale::Kashmiri, QLocale::DevanagariScript, QLocale::India);
        // "valencia" names no script, so Catalan stays as it is. A Serbian name under a German
        // system locale is ignored because the languages differ.
        QTest::newRow("a modifier that is no script") << catalan << QByteArray("ca_ES.UTF-8@valencia") << catalan;
        QTest::newRow("another language") << QLocale(QStringLiteral("de_DE")) << QByteArray("sr_RS@latin")
                                          << QLocale(QStringLiteral("de_DE"));
        QTest::newRow("C") << QLocale(QLocale::C) << QByteArray("C.UTF-8") << QLocale(QLocale::C);
    }
    void posixNamesKeepTheirScript()
    {
        QFETCH(QLocale, system);
        QFETCH(QByteArray, posixName);
        QFETCH(QLocale, expected);
        const QLocale got = HistoryDates::withScriptOf(system, posixName);
        // Locales are compared by BCP 47 name and also by script.
        QCOMPARE(got.bcp47Name(), expected.bcp47Name());
        QCOMPARE(got.script(), expected.script());
    }

    // Under LANG=sr_RS.UTF-8@latin (run so by its own test entry) the page's
    // locale is Serbian in Latin, and its ages and dates are.
    void underSerbianLatin()
    {
        // LANG is set to this value only by that separate test entry, so an ordinary run skips
        // this test.
        if (qgetenv("LANG") != "sr_RS.UTF-8@latin")
            QSKIP("runs under LANG=sr_RS.UTF-8@latin");
        QCOMPARE(QLocale::system().language(), QLocale::Serbian);
        QCOMPARE(HistoryDates::systemLocale().script(), QLocale::LatinScript);
        const QDateTime now(QDate(2025, 1, 31), QTime(9, 5, 7), Qt::UTC);
        // The overloads without a locale argument use the system locale, which here is Serbian in
        // Latin script.
        QCOMPARE(HistoryDates::relativeAge(now.addSecs(-86400), now), QStringLiteral("pre 1 d."));
        const QString date = HistoryDates::dateTime(QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC));
        QVERIFY2(date.contains(QStringLiteral("p. n. e.")), qPrintable(date));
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
        // All three rows must give exactly this English text.
        const QDateTime moment(QDate(2026, 12, 16), QTime(8, 52, 22), Qt::UTC);
        const QString english = QStringLiteral("Dec 16, 2026, 8:52:22\u202FAM");
        QCOMPARE(HistoryDates::dateTime(moment, locale), english);

        HistoryEntry entry;
        entry.pasteTargetAppName = QStringLiteral("Firefox");
        entry.pasteTimestamp = moment;
        // The last line of the paste metadata carries the same English date after its label.
        QCOMPARE(HistoryDetailPanel::pasteMetadataLines(entry, AppLanguage::en, locale).last(),
                 QStringLiteral("Paste time: ") + english);

        const QString beforeCommonEra = HistoryDates::dateTime(QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC), locale);
        // The month and day come first, then the year with BC, set off by commas.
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
        // ar_EG formats with its own digits, so a formatter prepared with the wrong digit setup on
        // the worker thread would show.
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

        // release drops the prepared formatters, so the check that follows starts with none for
        // this locale.
        HistoryDates::release();
        QVERIFY(!HistoryDates::isPrepared(shownIn));
        // prepare runs on a separate thread, and the worker is joined before the main thread uses
        // its result.
        std::unique_ptr<QThread> worker(QThread::create([shownIn] { HistoryDates::prepare(shownIn); }));
        worker->start();
        // The 30-second bound makes a stuck prepare fail instead of hanging the run.
        QVERIFY(worker->wait(30000));
        QVERIFY(HistoryDates::isPrepared(shownIn));
        QCOMPARE(HistoryDates::dateTime(then, shownIn), date);
        QCOMPARE(HistoryDates::relativeAge(then, now, shownIn), age);

        HistoryDates::release();
        // After a second release, formatting rebuilds what it needs on demand and the text still
        // matches.
        QCOMPARE(HistoryDates::dateTime(then, shownIn), date);
        QCOMPARE(HistoryDates::relativeAge(then, now, shownIn), age);
    }
};

// Runs with a QCoreApplication only, without a GUI.
QTEST_GUILESS_MAIN(TestHistoryDates)
#include "tst_historydates.moc"
