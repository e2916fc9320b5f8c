#include "profile/profilereadinessscorer.h"

#include <QtTest>

class ProfileReadinessScorerTest : public QObject
{
    Q_OBJECT

private slots:
    void personalizedDisplayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("personalized");
        QTest::newRow("default") << "User" << false;
        QTest::newRow("any letter case") << "uSeR" << false;
        QTest::newRow("blank reads as User") << "   " << false;
        QTest::newRow("line breaks and NBSP around") << QStringLiteral("\u00a0\nUser\u2028") << false;
        QTest::newRow("a name") << "Ana Maria" << true;
        QTest::newRow("User with more") << "User 2" << true;
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << true;
    }
    void personalizedDisplayName()
    {
        QFETCH(QString, name);
        QFETCH(bool, personalized);
        QCOMPARE(ProfileReadinessScorer::isPersonalizedDisplayName(name), personalized);
    }

    void personalizedAvatar_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("personalized");
        QTest::newRow("default preset") << "person.crop.circle.fill" << false << false;
        QTest::newRow("unknown id reads as default") << "nonsense" << false << false;
        QTest::newRow("another preset") << "sparkles" << false << true;
        QTest::newRow("custom picture wins") << "person.crop.circle.fill" << true << true;
    }
    void personalizedAvatar()
    {
        QFETCH(QString, id);
        QFETCH(bool, custom);
        QFETCH(bool, personalized);
        QCOMPARE(ProfileReadinessScorer::isPersonalizedAvatar(id, custom), personalized);
    }
};

QTEST_GUILESS_MAIN(ProfileReadinessScorerTest)
#include "tst_profilereadinessscorer.moc"
