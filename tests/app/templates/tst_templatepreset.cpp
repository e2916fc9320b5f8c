/*
 * Tests TemplatesPresets::transform, the pure function that turns a dictated transcript into one
 * of the preset layouts in English or Romanian, and the round trip between presets and their raw
 * string names. transform_data builds a table of preset, language, input and expected output, and
 * transform runs each row through one comparison. Most expected strings are written out in full so
 * the layout can be read at a glance, while the helpers below build the email and action-item
 * layouts for rows that only vary the text. rawValuesAreExact checks that raw names are matched
 * exactly and case-sensitively.
 */
#include "templates/templatepreset.h"

#include <QtTest>

namespace {

// These short aliases keep each data row on one readable line.
constexpr auto email = TemplatePreset::emailClear;
constexpr auto meeting = TemplatePreset::meetingSummary;
constexpr auto actions = TemplatePreset::actionItems;
constexpr auto reply = TemplatePreset::customerReply;
constexpr auto en = AppLanguage::en;
constexpr auto ro = AppLanguage::ro;

// The transcript as dictated: its words split by runs of spaces, tabs and
// line breaks, with blanks at both ends.
const QString workedExample = QStringLiteral("  hello   world.\n\n  this\tis  fine!\r\n next   ");

// Builds the expected English email around a subject and a body. The subject is pasted in
// verbatim, so each row must pass it already cut to eight words and capitalised.
QString emailOf(const QString &subject, const QString &body)
{
    return QStringLiteral("Subject: ") + subject + QStringLiteral("\n\nHello,\n\n") + body
        + QStringLiteral("\n\nBest regards,\n[Your Name]");
}

// Builds the expected English action list: the heading, a blank line, then one "- [ ] " line per
// item. The blank-input rows expect an empty string instead, so this helper is never called with
// an empty list.
QString actionsOf(const QStringList &items)
{
    QString out = QStringLiteral("Action Items\n");
    for (const QString &item : items)
        out += QStringLiteral("\n- [ ] ") + item;
    return out;
}

} // namespace

class TemplatePresetTest : public QObject
{
    Q_OBJECT

private slots:
    void transform_data()
    {
        QTest::addColumn<TemplatePreset>("preset");
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The worked example, line by line.
        QTest::newRow("example email en") << email << en << workedExample
            << QStringLiteral("Subject: Hello world. this is fine! next\n"
                              "\n"
                              "Hello,\n"
                              "\n"
                              "hello world. this is fine! next\n"
                              "\n"
                              "Best regards,\n"
                              "[Your Name]");
        // The collapsed text splits into three sentences after ".", "!" and "?". All three are
        // numbered as key points, and the first three are repeated as next steps.
        QTest::newRow("example meeting en") << meeting << en << workedExample
            << QStringLiteral("Meeting Summary\n"
                              "\n"
                              "Key Points:\n"
                              "1. hello world.\n"
                              "2. this is fine!\n"
                              "3. next\n"
                              "\n"
                              "Next Steps:\n"
                              "- [ ] hello world.\n"
                              "- [ ] this is fine!\n"
                              "- [ ] next");
        QTest::newRow("example actions en") << actions << en << workedExample
            << QStringLiteral("Action Items\n"
                              "\n"
                              "- [ ] hello world.\n"
                              "- [ ] this is fine!\n"
                              "- [ ] next");
        // The reply quotes the collapsed text on one line between a fixed greeting and a fixed
        // sign-off.
        QTest::newRow("example reply en") << reply << en << workedExample
            << QStringLiteral("Hello,\n"
                              "\n"
                              "Thank you for your message.\n"
                              "hello world. this is fine! next\n"
                              "\n"
                              "Please let us know if you would like any additional details.\n"
                              "\n"
                              "Best,\n"
                              "Support Team");
        // The Romanian rows keep the same structure. Only the fixed labels change, and the
        // transcript words are never translated.
        QTest::newRow("example email ro") << email << ro << workedExample
            << QStringLiteral("Subiect: Hello world. this is fine! next\n"
                              "\n"
                              "Buna,\n"
                              "\n"
                              "hello world. this is fine! next\n"
                              "\n"
                              "Cu respect,\n"
                              "[Numele tau]");
        QTest::newRow("example meeting ro") << meeting << ro << workedExample
            << QStringLiteral("Rezumat sedinta\n"
                              "\n"
                              "Puncte cheie:\n"
                              "1. hello world.\n"
                              "2. this is fine!\n"
                              "3. next\n"
                              "\n"
                              "Pasi urmatori:\n"
                              "- [ ] hello world.\n"
                              "- [ ] this is fine!\n"
                              "- [ ] next");
        QTest::newRow("example actions ro") << actions << ro << workedExample
            << QStringLiteral("Pasi de actiune\n"
                              "\n"
                              "- [ ] hello world.\n"
                              "- [ ] this is fine!\n"
                              "- [ ] next");
        QTest::newRow("example reply ro") << reply << ro << workedExample
            << QStringLiteral("Buna,\n"
                              "\n"
                              "Iti multumim pentru mesaj.\n"
                              "hello world. this is fine! next\n"
                              "\n"
                              "Spune-ne daca vrei detalii suplimentare.\n"
                              "\n"
                              "Cu bine,\n"
                              "Echipa suport");

        // Nothing but white space, of every kind, gives nothing at all.
        const QString blank = QStringLiteral(" \t\n\r\v\f\u0085\u00a0\u2028\u2029\u3000 ");
        // Looping over allCases and appLanguageAllCases gives every preset and language pair a
        // blank row and an empty row, including any added later. Row names are built from the raw
        // values so that each one is distinct.
        for (TemplatePreset preset : TemplatePresets::allCases) {
            for (AppLanguage language : appLanguageAllCases()) {
                const QByteArray name = "blank " + TemplatePresets::rawValue(preset).toLatin1() + ' '
                    + rawValue(language).toLatin1();
                // The blank string includes Unicode separators such as no-break, line, paragraph
                // and ideographic spaces. All of them must count as white space, so the result is
                // empty rather than a heading with nothing under it.
                QTest::newRow(name.constData()) << preset << language << blank << QString();
                QTest::newRow((name + " empty").constData()) << preset << language << QString() << QString();
            }
        }

        // Seven sentences: five key points, three next steps, six action
        // items, three quoted in the reply, all seven in the email.
        const QString seven = QStringLiteral("One. Two! Three? Four. Five. Six. Seven.");
        // Seven sentences: key points stop at five and next steps stop at three, so "Six." and
        // "Seven." appear nowhere.
        QTest::newRow("seven meeting") << meeting << en << seven
            << QStringLiteral("Meeting Summary\n\nKey Points:\n1. One.\n2. Two!\n3. Three?\n4. Four.\n5. Five.\n"
                              "\nNext Steps:\n- [ ] One.\n- [ ] Two!\n- [ ] Three?");
        // The action list stops at six items, so "Seven." is dropped.
        QTest::newRow("seven actions") << actions << en << seven
            << actionsOf({"One.", "Two!", "Three?", "Four.", "Five.", "Six."});
        // The reply quotes only the first three sentences, joined by single spaces.
        QTest::newRow("seven reply") << reply << en << seven
            << QStringLiteral("Hello,\n\nThank you for your message.\nOne. Two! Three?\n\nPlease let us know if you "
                              "would like any additional details.\n\nBest,\nSupport Team");
        // The seven-word input is under the eight-word subject limit and already starts with a
        // capital, so subject and body both equal the input.
        QTest::newRow("seven email") << email << en << seven << emailOf(seven, seven);

        // The subject stops after the eighth word, mid-sentence.
        const QString ten = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa.");
        // Ten words: the subject keeps "alpha" to "theta" and drops "iota kappa." with no ellipsis
        // or added punctuation.
        QTest::newRow("eight-word subject") << email << en << ten
            << emailOf(QStringLiteral("Alpha beta gamma delta epsilon zeta eta theta"), ten);
        // The subject counts words, not sentences. "h." is the eighth word, "i." is cut, and only
        // the leading "a" is capitalised.
        QTest::newRow("subject across sentences") << email << en << QStringLiteral("a. b. c. d. e. f. g. h. i.")
            << emailOf(QStringLiteral("A. b. c. d. e. f. g. h."), QStringLiteral("a. b. c. d. e. f. g. h. i."));

        // Only the first user-perceived character is upper-cased, by full
        // case mapping; the body keeps the transcript's own case.
        QTest::newRow("ok") << email << en << QStringLiteral("ok")
                            << emailOf(QStringLiteral("Ok"), QStringLiteral("ok"));
        // Full case mapping turns the sharp s into two letters, "SS". A one-to-one mapping would
        // leave it unchanged.
        QTest::newRow("sharp s") << email << en << QStringLiteral("\u00df")
                                 << emailOf(QStringLiteral("SS"), QStringLiteral("\u00df"));
        // Only the first character changes: the second sharp s, inside the word, stays as it is,
        // and the subject uses the Romanian label.
        QTest::newRow("sharp s word") << email << ro << QStringLiteral("\u00dftra\u00dfe mare")
            << QStringLiteral("Subiect: SStra\u00dfe mare\n\nBuna,\n\n\u00dftra\u00dfe mare\n\n"
                              "Cu respect,\n[Numele tau]");
        // The first user-perceived character is alpha plus a combining mark. Both code points are
        // upper-cased, the mark becoming a capital iota, while the following beta stays lower
        // case.
        QTest::newRow("combining mark in the first character") << email << en << QStringLiteral("\u03b1\u0345\u03b2 x")
            << emailOf(QStringLiteral("\u0391\u0399\u03b2 x"), QStringLiteral("\u03b1\u0345\u03b2 x"));
        // A character outside the BMP is a surrogate pair in QString. It must be upper-cased as
        // one character, not left alone or split.
        QTest::newRow("first character outside the BMP") << email << en << QStringLiteral("\U00010428 y")
            << emailOf(QStringLiteral("\U00010400 y"), QStringLiteral("\U00010428 y"));
        // This row uses the English interface, which shows that capitalising a Romanian letter
        // does not depend on the interface language.
        QTest::newRow("Romanian diacritic first") << email << en << QStringLiteral("\u0219edinta azi")
            << emailOf(QStringLiteral("\u0218edinta azi"), QStringLiteral("\u0219edinta azi"));

        // Splitting needs white space right after ".", "!" or "?".
        QTest::newRow("decimal") << actions << en << QStringLiteral("up 3.5 percent")
                                 << actionsOf({"up 3.5 percent"});
        QTest::newRow("no space after !") << actions << en << QStringLiteral("done!next") << actionsOf({"done!next"});
        // The split falls after the last dot, so "Wait..." stays one item.
        QTest::newRow("ellipsis") << actions << en << QStringLiteral("Wait... what?") << actionsOf({"Wait...", "what?"});
        QTest::newRow("semicolon and colon") << actions << en << QStringLiteral("first; second: third")
            << actionsOf({"first; second: third"});
        QTest::newRow("bare ;:") << actions << en << QStringLiteral(";:") << actionsOf({";:"});
        // The full stop is followed by a quote mark, not white space, so the whole text stays one
        // item.
        QTest::newRow("quote after full stop") << actions << en << QStringLiteral("He said \"stop.\" Then left.")
            << actionsOf({"He said \"stop.\" Then left."});
        // No abbreviation list is used: "e.g." followed by a space ends a sentence.
        QTest::newRow("abbreviation") << actions << en << QStringLiteral("e.g. this works")
            << actionsOf({"e.g.", "this works"});
        // The no-break space inside the sentence becomes a plain space. The paragraph separator
        // after "." splits, and the ideographic space collapses into a single space.
        QTest::newRow("unicode white space splits and joins") << actions << en
            << QStringLiteral("hello\u00a0world.\u2029next\u3000one")
            << actionsOf({"hello world.", "next one"});
    }

    // Language is passed directly to transform, so no settings or widgets take part in these rows.
    void transform()
    {
        QFETCH(TemplatePreset, preset);
        QFETCH(AppLanguage, language);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TemplatePresets::transform(preset, text, language), expected);
    }

    // Every preset must survive rawValue followed by fromRawValue. customerReply's name is pinned
    // exactly. A change of case and a bare prefix both give nullopt, so parsing never guesses.
    void rawValuesAreExact()
    {
        for (TemplatePreset preset : TemplatePresets::allCases)
            QCOMPARE(TemplatePresets::fromRawValue(TemplatePresets::rawValue(preset)), std::optional(preset));
        QCOMPARE(TemplatePresets::rawValue(TemplatePreset::customerReply), QStringLiteral("customerReply"));
        QCOMPARE(TemplatePresets::fromRawValue(QStringLiteral("EmailClear")), std::nullopt);
        QCOMPARE(TemplatePresets::fromRawValue(QStringLiteral("email")), std::nullopt);
    }
};

// Only a QCoreApplication is created, which is enough because transform needs no widgets.
QTEST_GUILESS_MAIN(TemplatePresetTest)
#include "tst_templatepreset.moc"
