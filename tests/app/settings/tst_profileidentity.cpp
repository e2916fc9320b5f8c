/*
 * Table-driven checks of the static helpers of ProfileIdentity: display-name cleanup, the UTC time
 * stamp and new profile IDs. The display-name rows show four rules. Every Unicode white-space run,
 * including no-break, line and paragraph separators, becomes one space. The ends are trimmed, and
 * an empty result becomes "User". Names are cut to 40 user-perceived characters after the runs are
 * collapsed. The stability test reuses the same rows.
 */
#include "settings/profileidentity.h"

#include <QRegularExpression>
#include <QtTest>

class TestProfileIdentity : public QObject
{
    Q_OBJECT

private slots:
    void sanitizedDisplayName_data();
    void sanitizedDisplayName();
    void sanitizedDisplayNameIsStable_data() { sanitizedDisplayName_data(); }
    void sanitizedDisplayNameIsStable();
    void timeStampsAreUtcWithMilliseconds();
    void newProfileIDIsUpperCaseUuid();
};

void TestProfileIdentity::sanitizedDisplayName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const QString emoji = QString::fromUtf8("👩🏽‍💻"); // one user-perceived character, seven UTF-16 units
    const QString accented = QString::fromUtf8("e\u0301");  // e + combining acute

    QTest::newRow("blanks and newline around and inside") << "  Ana   Maria\n" << "Ana Maria";
    QTest::newRow("tab inside") << "Ana\tMaria" << "Ana Maria";
    QTest::newRow("newline inside") << "Ana\nMaria" << "Ana Maria";
    QTest::newRow("empty") << "" << "User";
    QTest::newRow("blanks only") << "   " << "User";
    QTest::newRow("newline only") << "\n" << "User";
    QTest::newRow("NBSP around and inside") << QString::fromUtf8("\u00A0Ana\u00A0\u00A0Maria\u00A0") << "Ana Maria";
    QTest::newRow("NBSP only") << QString::fromUtf8("\u00A0\u00A0") << "User";
    QTest::newRow("line separator") << QString::fromUtf8("Ana\u2028Maria\u2029") << "Ana Maria";
    QTest::newRow("next line and ideographic space") << QString::fromUtf8("\u0085Ana\u3000Maria") << "Ana Maria";
    // U+200B is a format character and not white space, so it is kept inside the name.
    QTest::newRow("zero-width space is no white space") << QString::fromUtf8("Ana\u200BMaria") << QString::fromUtf8("Ana\u200BMaria");
    QTest::newRow("emoji kept") << emoji + " Ana" << emoji + " Ana";
    QTest::newRow("40 characters kept") << QString(40, 'a') << QString(40, 'a');
    QTest::newRow("41 characters cut to 40") << QString(41, 'a') << QString(40, 'a');
    QTest::newRow("60 characters cut to 40") << QString(60, 'b') << QString(40, 'b');
    // The cut counts user-perceived characters and not UTF-16 units, so each emoji sequence, or
    // each e with its combining accent, counts as one.
    QTest::newRow("60 emoji cut to 40 emoji") << emoji.repeated(60) << emoji.repeated(40);
    QTest::newRow("60 accented letters cut to 40") << accented.repeated(60) << accented.repeated(40);
    // No trim follows the cut, so the 40th character, a space, stays at the end.
    QTest::newRow("cut may end in a space") << QString(39, 'a') + " bbbbb" << QString(39, 'a') + " ";
    // Runs collapse before the cut: the three no-break spaces and the newline become one space,
    // leaving room for 19 b's (20 + 1 + 19 = 40).
    QTest::newRow("white space runs count once before the cut")
        << QString(20, 'a') + "\u00A0\u00A0\u00A0\n" + QString(30, 'b') << QString(20, 'a') + " " + QString(19, 'b');
}

void TestProfileIdentity::sanitizedDisplayName()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(ProfileIdentity::sanitizedDisplayName(input), expected);
}

void TestProfileIdentity::sanitizedDisplayNameIsStable()
{
    // Sanitising a sanitised name changes it only by trimming a trailing
    // space left by the cut; after that it stays put.
    QFETCH(QString, input);
    const QString once = ProfileIdentity::sanitizedDisplayName(input);
    const QString twice = ProfileIdentity::sanitizedDisplayName(once);
    QCOMPARE(ProfileIdentity::sanitizedDisplayName(twice), twice);
    QVERIFY(!twice.isEmpty());
    QVERIFY(!twice.endsWith(' '));
}

void TestProfileIdentity::timeStampsAreUtcWithMilliseconds()
{
    const QString stamp = ProfileIdentity::nowISO8601();
    static const QRegularExpression form(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)");
    QVERIFY2(form.match(stamp).hasMatch(), qPrintable(stamp));
    const QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODateWithMs);
    QVERIFY(parsed.isValid());
    // Allows one minute of drift either way from the current UTC time, so a stamp written in local
    // time with a Z suffix would usually fail.
    QVERIFY(qAbs(parsed.msecsTo(QDateTime::currentDateTimeUtc())) < 60 * 1000);
}

// 36 characters is the hyphenated UUID form; QUuid parsing confirms it is a real UUID, and two
// calls must give different IDs.
void TestProfileIdentity::newProfileIDIsUpperCaseUuid()
{
    const QString id = ProfileIdentity::newProfileID();
    QCOMPARE(id.size(), 36);
    QCOMPARE(id, id.toUpper());
    QVERIFY(!QUuid::fromString(id).isNull());
    QVERIFY(id != ProfileIdentity::newProfileID());
}

QTEST_GUILESS_MAIN(TestProfileIdentity)
#include "tst_profileidentity.moc"
