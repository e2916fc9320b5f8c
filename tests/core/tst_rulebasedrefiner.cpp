#include <QTest>

#include "core/rulebasedrefiner.h"

#include <QtConcurrent>

class TestRuleBasedRefiner : public QObject
{
    Q_OBJECT
private slots:
    void refines_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        auto u = [](const char *text) { return QString::fromUtf8(text); };
        QTest::newRow("English fillers") << "um so I think, like, you know it works. yes"
                                         << "so I think, it works. Yes";
        QTest::newRow("Romanian filler in capitals, ș after a full stop")
            << u("Deci, mergem acasă. și apoi") << u("Mergem acasă. Și apoi");
        QTest::newRow("nu știu, first letter untouched") << u("Nu știu ce să zic") << u("ce să zic");
        QTest::newRow("NU ȘTIU in capitals") << u("bine. NU ȘTIU dacă vine") << u("bine. Dacă vine");
        QTest::newRow("păi and pai") << u("păi da. pai nu. PĂI poate") << u("da. Nu. Poate");
        QTest::newRow("păi inside a word stays") << u("spăimântat și pain") << u("spăimântat și pain");
        QTest::newRow("îîî hesitations") << u("ÎÎÎ bine îîîî. ăsta e") << u("bine . Ăsta e");
        QTest::newRow("capitals after ! and ? for every Romanian letter")
            << u("da! ăla? âia! îi. ține. șapte") << u("da! Ăla? Âia! Îi. Ține. Șapte");
        QTest::newRow("like kept before a noun") << "I like pizza" << "I like pizza";
        QTest::newRow("like removed before a comma") << "It was like , great" << "It was , great";
        QTest::newRow("basically and actually before commas")
            << "Basically, it is. actually , no. actually yes" << "It is. , no. Actually yes";
        QTest::newRow("four a's or more") << "Aaaa I mean" << "I mean";
        QTest::newRow("three a's stay") << "aaa" << "aaa";
        QTest::newRow("mmm and umm and uhh") << "mmm ok. Ummm sure. uhh fine" << "ok. Sure. Fine";
        QTest::newRow("um inside a word stays") << "the umbrella is yummy" << "the umbrella is yummy";
        QTest::newRow("blank lines become one space") << "line one\n\nline two" << "line one line two";
        QTest::newRow("lone newline stays") << "line one\nline two" << "line one\nline two";
        QTest::newRow("no space after ?") << "what?yes what? yes" << "what?yes what? Yes";
        QTest::newRow("a run of commas becomes one") << "a, , , b" << "a, b";
        QTest::newRow("ellipsis") << "Umm... uh. well" << "... . Well";
        QTest::newRow("letters outside the class") << u("ok. élan. ştiu (cedilla)") << u("ok. élan. ştiu (cedilla)");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only fillers") << u("  um uh deci  păi \n mmm ") << "";
        QTest::newRow("non-breaking space counts as whitespace") << u("gata.\u00a0\u00a0bine") << u("gata. Bine");

        // The punctuation a removed filler leaves: gone with its space, and
        // what then opens the text starts with a capital.
        QTest::newRow("orphan comma at the start") << "Uh, hello there." << "Hello there.";
        QTest::newRow("orphan comma after a comma") << "So, like, you know, it works." << "So, it works.";
        QTest::newRow("both") << "Um, so, uh, I think we should, like, meet tomorrow."
                              << "So, I think we should, meet tomorrow.";
        QTest::newRow("orphan semicolon") << "um; so. like; well, uh; fine" << u("So. Like; well, fine");
        QTest::newRow("Romanian, ă after the filler") << u("Păi, ăsta e planul") << u("Ăsta e planul");
        QTest::newRow("first letter outside the class stays") << u("Uh, élan") << u("élan");

        // Sentences the rule must leave exactly as they are.
        for (const char *sentence :
             {"Hello, world.", "Yes, I know; no, I do not.", "First; second; third.",
              "I like pizza, pasta and salad.", "We met on Monday, Tuesday, and Friday.",
              "Da, sigur; mergem m\u00e2ine.", "Well, okay. So, it works.", "He said: yes, no, maybe.",
              "It costs 3,50 lei.", "Stop! Then, go on; then, stop."})
            QTest::newRow(sentence) << u(sentence) << u(sentence);
    }

    void refines()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(RuleBasedRefiner().refine(input), expected);
    }

    void thirteenPatternsInOrder()
    {
        const QStringList &patterns = RuleBasedRefiner::fillerPatterns();
        QCOMPARE(patterns.size(), 13);
        QCOMPARE(patterns.first(), QString("\\bdeci\\b"));
        QCOMPARE(patterns.at(6), QString::fromUtf8("\\bnu \u0219tiu\\b"));
        QCOMPARE(patterns.last(), QString("\\bactually\\b(?=\\s*,)"));
    }

    void manyThreadsAtOnce()
    {
        QStringList inputs;
        for (int i = 0; i < 400; ++i)
            inputs << QString::fromUtf8("um deci %1 păi. și gata, like, bine").arg(i);
        const QStringList results = QtConcurrent::blockingMapped(inputs, [](const QString &text) {
            return RuleBasedRefiner().refine(text);
        });
        for (int i = 0; i < results.size(); ++i)
            QCOMPARE(results.at(i), QString::fromUtf8("%1 . Și gata, bine").arg(i));
    }
};

QTEST_GUILESS_MAIN(TestRuleBasedRefiner)
#include "tst_rulebasedrefiner.moc"
