/*
 * Drives TemplatesPage as a user would. The page shows the entry chosen in a shared
 * HistorySelection from a TranscriptionHistory, lets the user pick a preset, builds a preview on
 * Apply and copies it to the clipboard. Each test builds a Fixture that owns the history, settings
 * and selection, shows the page offscreen, finds controls by object name, and works them with
 * simulated keys and clicks. Tests check the visible widgets and the page's state object side by
 * side: when controls are enabled, which changes drop a preview, relabelling after a language
 * switch, clipboard writes, the reset when the page is shown again, and layout limits. The file
 * ends by saving screenshots for each look.
 */
#include "design/animatedbackdropview.h"
#include "design/murmotextview.h"
#include "dictation/transcriptionhistory.h"
#include "history/historyselection.h"
#include "settings/inmemorypreferencesbackend.h"
#include "settings/l10n/l10n.h"
#include "settings/settingsstore.h"
#include "templates/templatespage.h"
#include "templates/templatespagestate.h"
#include "templates/templateswidgets.h"

#include "screenshotsupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A page over a history kept in a temporary folder, shown offscreen.
struct Fixture
{
    // Members are built in declaration order, so the temporary folder exists before history gets a
    // path inside it. They are destroyed in reverse, so the page, which is given pointers to
    // history, settings and selection, goes first.
    QTemporaryDir dir;
    TranscriptionHistory history{dir.filePath(QStringLiteral("history.json"))};
    // The in-memory backend keeps the real preferences untouched.
    SettingsStore settings{std::make_shared<InMemoryPreferencesBackend>()};
    HistorySelection selection;
    // The page is held by pointer so the constructor can create it after the interface language
    // has been set.
    std::unique_ptr<TemplatesPage> page;

    explicit Fixture(AppLanguage language = AppLanguage::en)
    {
        // The language is set before the page exists, so the page starts out in that language.
        settings.setUiLanguage(language);
        page = std::make_unique<TemplatesPage>(&history, &settings, &selection);
        page->resize(860, 900);
        // Pins the animated backdrop's elapsed time at zero, so every run and screenshot draws the
        // same frame.
        page->backdrop()->setElapsedOverride(0);
        page->show();
    }

    // The five nullopt arguments leave the entry's optional fields unset. Returning
    // entries().first() relies on the newest entry being listed first.
    QUuid add(const QString &raw, const QString &refined, const QString &language = QStringLiteral("en"))
    {
        history.add(raw, refined, language, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        return history.entries().first().id;
    }

    // A missing object name stops the whole run with qFatal, so a renamed control fails loudly
    // instead of crashing on a null pointer later.
    template <typename T> T *child(const char *name) const
    {
        T *found = page->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    QAbstractButton *apply() const { return child<QAbstractButton>("applyButton"); }
    QAbstractButton *copy() const { return child<QAbstractButton>("copyButton"); }
    QComboBox *picker() const { return child<QComboBox>("presetPicker"); }
    TemplatesTextBox *selectionText() const { return child<TemplatesTextBox>("selectionText"); }
    TemplatesTextBox *previewText() const { return child<TemplatesTextBox>("previewText"); }
    MurmoTextView *noTranscript() const { return child<MurmoTextView>("noTranscript"); }
    MurmoTextView *applyHint() const { return child<MurmoTextView>("applyHint"); }
    MurmoTextView *presetSubtitle() const { return child<MurmoTextView>("presetSubtitle"); }

    // As a user picks from the pop-up with the keyboard.
    void choose(TemplatePreset preset) const
    {
        // Home jumps to the first item, then one Down key is sent for each preset before the
        // target in allCases. This relies on the picker listing presets in allCases order, and it
        // changes the current item without opening the pop-up.
        QComboBox *box = picker();
        QTest::keyClick(box, Qt::Key_Home);
        const auto at = std::find(TemplatePresets::allCases.begin(), TemplatePresets::allCases.end(), preset);
        for (auto it = TemplatePresets::allCases.begin(); it != at; ++it)
            QTest::keyClick(box, Qt::Key_Down);
    }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    // State and widgets must agree: the state holds a preview, the preview box is visible, and the
    // apply hint is hidden.
    bool hasPreview() const
    {
        return page->state()->previewState().has_value() && previewText()->isVisible() && !applyHint()->isVisible();
    }
};

} // namespace

class TemplatesPageTest : public QObject
{
    Q_OBJECT

private slots:
    // init runs before every test function. A known clipboard text lets the copy tests tell
    // whether the page wrote to the clipboard.
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("earlier")); }

    // Covers both kinds of empty selection: no id at all, and a fresh random id that matches no
    // entry.
    void controlsNeedASelectedEntry()
    {
        Fixture f;
        const QUuid id = f.add(QStringLiteral("raw words"), QStringLiteral("Refined words."));

        // Nothing selected, then an id no entry has: the same page.
        for (const QUuid &selected : {QUuid(), QUuid::createUuid()}) {
            // Both ways of applying, the disabled button and a direct call to applyTemplate, must
            // leave no preview.
            f.selection.setSelectedEntryID(selected);
            QVERIFY(!f.apply()->isEnabled());
            QVERIFY(!f.copy()->isEnabled());
            QVERIFY(f.noTranscript()->isVisible());
            QVERIFY(!f.selectionText()->isVisible());
            QVERIFY(f.applyHint()->isVisible());
            f.click(f.apply());
            f.page->state()->applyTemplate();
            QVERIFY(!f.page->state()->previewState());
        }

        // A real entry enables Apply. Copy stays disabled until a preview exists.
        f.selection.setSelectedEntryID(id);
        QVERIFY(f.apply()->isEnabled());
        QVERIFY(!f.copy()->isEnabled());
        QVERIFY(!f.noTranscript()->isVisible());
        QCOMPARE(f.selectionText()->shownText(), QStringLiteral("Refined words."));

        // The entry deleted on the History page: no selected entry any more.
        f.history.deleteEntry(id);
        // Deleting the entry changes only the history, not the selection, yet the page must treat
        // it as no selection.
        QVERIFY(!f.apply()->isEnabled());
        QVERIFY(f.noTranscript()->isVisible());
    }

    // The working text is the refined text, or the raw text when the refined text is empty.
    // Refined text made only of white space is still used as it is. The interface language, not
    // the entry's language, picks the template language.
    void applyShowsTheTemplateOfTheWorkingText_data()
    {
        QTest::addColumn<TemplatePreset>("preset");
        QTest::addColumn<AppLanguage>("interfaceLanguage");
        QTest::addColumn<QString>("entryLanguage");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("refined");
        QTest::addColumn<QString>("working");

        QTest::newRow("refined text, Romanian entry, English interface")
            << TemplatePreset::meetingSummary << AppLanguage::en << "ro" << "salut ce faci"
            << "Salut. Ce faci? Bine." << "Salut. Ce faci? Bine.";
        QTest::newRow("English entry, Romanian interface")
            << TemplatePreset::emailClear << AppLanguage::ro << "en" << "send it"
            << "send the report today. thanks!" << "send the report today. thanks!";
        QTest::newRow("empty refined text falls back to raw")
            << TemplatePreset::actionItems << AppLanguage::ro << "ro" << "raw one. raw two." << ""
            << "raw one. raw two.";
        QTest::newRow("blank refined text is kept")
            << TemplatePreset::customerReply << AppLanguage::en << "en" << "raw words" << " \n  " << " \n  ";
    }

    void applyShowsTheTemplateOfTheWorkingText()
    {
        QFETCH(TemplatePreset, preset);
        QFETCH(AppLanguage, interfaceLanguage);
        QFETCH(QString, entryLanguage);
        QFETCH(QString, raw);
        QFETCH(QString, refined);
        QFETCH(QString, working);

        Fixture f(interfaceLanguage);
        f.selection.setSelectedEntryID(f.add(raw, refined, entryLanguage));
        // selectionText's text holds the whole working text, before any cutting for display.
        QCOMPARE(f.selectionText()->text(), working);

        f.choose(preset);
        QCOMPARE(f.page->state()->selectedPreset(), preset);
        f.click(f.apply());

        // The expected output uses the interface language, so a Romanian entry under the English
        // interface still gets the English template.
        const QString expected = TemplatePresets::transform(preset, working, interfaceLanguage);
        QVERIFY(f.hasPreview());
        QCOMPARE(f.previewText()->text(), expected);
        QCOMPARE(f.previewText()->shownText(), expected);
        QVERIFY(f.copy()->isEnabled());
        // The preview state records its input, the source entry and the preset. These fields let
        // later changes be checked against what produced the preview.
        const TemplatePreviewState kept = *f.page->state()->previewState();
        QCOMPARE(kept.inputText, working);
        QCOMPARE(kept.sourceEntryID, f.selection.selectedEntryID());
        QVERIFY(kept.preset == preset);
        // Nothing is written anywhere: the entry is as it was.
        QCOMPARE(f.history.entries().first().refinedText, refined);
    }

    // Choosing another preset updates the subtitle at once but keeps the old output until Apply is
    // clicked again.
    void choosingAnotherPresetKeepsThePreview()
    {
        Fixture f;
        const QString text = QStringLiteral("Ship the build. Tell the team!");
        f.selection.setSelectedEntryID(f.add(QStringLiteral("raw"), text));
        f.click(f.apply());
        const QString email = TemplatePresets::transform(TemplatePreset::emailClear, text, AppLanguage::en);
        QCOMPARE(f.previewText()->text(), email);

        f.choose(TemplatePreset::actionItems);
        QCOMPARE(f.page->state()->selectedPreset(), TemplatePreset::actionItems);
        QCOMPARE(f.presetSubtitle()->text(), TemplatePresets::subtitle(TemplatePreset::actionItems, AppLanguage::en));
        QVERIFY(f.hasPreview());
        QCOMPARE(f.previewText()->text(), email);

        f.click(f.apply());
        QCOMPARE(f.previewText()->text(),
                 TemplatePresets::transform(TemplatePreset::actionItems, text, AppLanguage::en));
    }

    // Only a real change of selection or language drops the preview. A new dictation, or setting
    // the same language or the same entry again, keeps it.
    void previewDroppedOnlyWhenSelectionOrLanguageChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        QTest::newRow("interface language switched") << "language" << false;
        QTest::newRow("another entry selected") << "other entry" << false;
        QTest::newRow("selection cleared") << "no entry" << false;
        QTest::newRow("new dictation added") << "new dictation" << true;
        QTest::newRow("same language set again") << "same language" << true;
        QTest::newRow("same entry selected again") << "same entry" << true;
    }

    void previewDroppedOnlyWhenSelectionOrLanguageChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);

        Fixture f;
        const QUuid other = f.add(QStringLiteral("other"), QStringLiteral("Other entry."));
        const QUuid id = f.add(QStringLiteral("raw"), QStringLiteral("The selected entry."));
        f.selection.setSelectedEntryID(id);
        f.click(f.apply());
        const QString before = f.previewText()->text();
        QVERIFY(f.hasPreview());

        // Each change name maps to one action on the shared objects. "other" was added first, so
        // it is a different, existing entry.
        if (change == QLatin1String("language"))
            f.settings.setUiLanguage(AppLanguage::ro);
        else if (change == QLatin1String("other entry"))
            f.selection.setSelectedEntryID(other);
        else if (change == QLatin1String("no entry"))
            f.selection.setSelectedEntryID(QUuid());
        else if (change == QLatin1String("new dictation"))
            f.add(QStringLiteral("new"), QStringLiteral("A new dictation."));
        else if (change == QLatin1String("same language"))
            f.settings.setUiLanguage(AppLanguage::en);
        else if (change == QLatin1String("same entry"))
            f.selection.setSelectedEntryID(id);

        // Copy must be enabled exactly when a preview exists.
        QCOMPARE(f.hasPreview(), kept);
        QCOMPARE(f.copy()->isEnabled(), kept);
        if (kept)
            QCOMPARE(f.previewText()->text(), before);
    }

    // After the switch, the text of every label and text view is collected. Each listed key's
    // Romanian string must appear somewhere, without depending on which widget shows it.
    void languageSwitchRelabelsAtOnce()
    {
        Fixture f(AppLanguage::en);
        const QString text = QStringLiteral("Call the client. Send the offer.");
        f.selection.setSelectedEntryID(f.add(QStringLiteral("raw"), text));
        f.choose(TemplatePreset::customerReply);

        f.settings.setUiLanguage(AppLanguage::ro);
        const auto ro = [](L10n::Key key) { return L10n::text(key, AppLanguage::ro); };
        QStringList shown;
        for (QLabel *label : f.page->findChildren<QLabel *>())
            shown.append(label->text());
        for (MurmoTextView *view : f.page->findChildren<MurmoTextView *>())
            shown.append(view->text());
        for (L10n::Key key : {L10n::Key::templatesTitle, L10n::Key::templatesSubtitle,
                              L10n::Key::templatesSelectedTranscript, L10n::Key::templatesPreset,
                              L10n::Key::templatesPreview})
            QVERIFY2(shown.contains(ro(key)), qPrintable(L10n::keyName(key)));
        QCOMPARE(f.apply()->text(), ro(L10n::Key::templatesApply));
        QCOMPARE(f.copy()->text(), ro(L10n::Key::templatesCopyOutput));
        QCOMPARE(f.applyHint()->text(), ro(L10n::Key::templatesApplyHint));
        // The picker's items must follow allCases order, now in Romanian.
        for (int i = 0; i < f.picker()->count(); ++i)
            QCOMPARE(f.picker()->itemText(i), TemplatePresets::title(TemplatePresets::allCases[i], AppLanguage::ro));
        QCOMPARE(f.presetSubtitle()->text(), TemplatePresets::subtitle(TemplatePreset::customerReply, AppLanguage::ro));

        // Applying after the switch uses the Romanian template.
        f.click(f.apply());
        QCOMPARE(f.previewText()->text(),
                 TemplatePresets::transform(TemplatePreset::customerReply, text, AppLanguage::ro));
    }

    // A refined text of only white space gives an empty output, as the blank transform rows show.
    // Copy is enabled but then leaves the clipboard alone.
    void copyOutputReplacesTheClipboard_data()
    {
        QTest::addColumn<QString>("refined");
        QTest::addColumn<bool>("copies");
        QTest::newRow("output") << "Book the room. Invite everyone." << true;
        QTest::newRow("empty output") << "  \n\t " << false;
    }

    void copyOutputReplacesTheClipboard()
    {
        QFETCH(QString, refined);
        QFETCH(bool, copies);

        Fixture f;
        f.selection.setSelectedEntryID(f.add(QStringLiteral("raw"), refined));
        f.choose(TemplatePreset::meetingSummary);
        f.click(f.apply());
        QVERIFY(f.copy()->isEnabled());
        // Apply by itself must not touch the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));

        const QString output = f.page->state()->previewState()->outputText;
        QCOMPARE(output.isEmpty(), !copies);
        // Copying twice checks that a repeat click writes the same text again.
        for (int i = 0; i < 2; ++i) {
            f.click(f.copy());
            QCOMPARE(QGuiApplication::clipboard()->text(), copies ? output : QStringLiteral("earlier"));
        }
    }

    // Hiding and showing the page resets the preset to the first item and drops the preview. The
    // selection lives outside the page, so it survives and Apply stays enabled.
    void showingThePageAgainStartsFresh()
    {
        Fixture f;
        const QUuid id = f.add(QStringLiteral("raw"), QStringLiteral("Plan the sprint. Review the board."));
        f.selection.setSelectedEntryID(id);
        f.choose(TemplatePreset::actionItems);
        f.click(f.apply());
        QVERIFY(f.hasPreview());

        f.page->hide();
        f.page->show();
        QCOMPARE(f.page->state()->selectedPreset(), TemplatePreset::emailClear);
        QCOMPARE(f.picker()->currentIndex(), 0);
        QCOMPARE(f.presetSubtitle()->text(), TemplatePresets::subtitle(TemplatePreset::emailClear, AppLanguage::en));
        QVERIFY(!f.hasPreview());
        QVERIFY(f.applyHint()->isVisible());
        QVERIFY(!f.copy()->isEnabled());
        // The selection belongs to the Studio window and stays.
        QCOMPARE(f.selection.selectedEntryID(), id);
        QVERIFY(f.apply()->isEnabled());
    }

    void selectedTranscriptIsCutAfterFiveLines()
    {
        Fixture f;
        QStringList paragraphs;
        for (int i = 1; i <= 12; ++i)
            paragraphs.append(QStringLiteral("Line %1.").arg(i));
        const QString text = paragraphs.join(QLatin1Char('\n'));
        f.selection.setSelectedEntryID(f.add(QStringLiteral("raw"), text));

        const QStringList shown = f.selectionText()->shownText().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), TemplatesPage::selectionLineLimit);
        QCOMPARE(shown.mid(0, 4), paragraphs.mid(0, 4));
        QVERIFY2(shown.last().startsWith(QStringLiteral("Line 5")) && shown.last().endsWith(QChar(0x2026)),
                 qPrintable(shown.last()));

        // Apply still works on the whole text.
        f.choose(TemplatePreset::actionItems);
        f.click(f.apply());
        // The cut is display only: Apply transforms all twelve lines.
        QCOMPARE(f.previewText()->text(),
                 TemplatePresets::transform(TemplatePreset::actionItems, text, AppLanguage::en));
    }

    // A 700-character run with no break point must wrap rather than widen the page.
    void aLongWordNeverWidensThePage()
    {
        Fixture f;
        const QString word = QStringLiteral("-").repeated(700);
        f.selection.setSelectedEntryID(f.add(QStringLiteral("raw"), word + QStringLiteral(" end.")));
        f.click(f.apply());
        QVERIFY(f.hasPreview());
        // Lets pending layout events run before sizes are measured.
        QApplication::processEvents();

        const QWidget *content = f.page->findChild<QScrollArea *>()->widget();
        // The scroll content's width equals the viewport's width, so no horizontal scrolling is
        // possible.
        QCOMPARE(content->width(), f.page->findChild<QScrollArea *>()->viewport()->width());
        const QRect page = f.page->rect();
        for (QWidget *box : {static_cast<QWidget *>(f.selectionText()), static_cast<QWidget *>(f.previewText()),
                             static_cast<QWidget *>(f.copy())}) {
            // Each widget's rectangle, mapped into page coordinates, must lie inside the page.
            const QRect placed(box->mapTo(f.page.get(), QPoint(0, 0)), box->size());
            QVERIFY2(page.contains(placed), box->objectName().toLatin1());
        }
        // The whole output is there to read and select, broken over lines.
        QCOMPARE(f.previewText()->shownText(), f.page->state()->previewState()->outputText);
        // A preview taller than three lines shows that the long word was broken across lines
        // rather than elided.
        QVERIFY(f.previewText()->height() > 3 * QFontMetrics(f.previewText()->font()).lineSpacing());
    }

    void screenshots()
    {
        // Each look first sets the global appearance. Each Fixture sits in its own block, so one
        // page is destroyed before the next is built.
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            {
                Fixture f(look.language);
                // An older entry sits in the history behind the selected one.
                f.add(QStringLiteral("older"), QStringLiteral("An older dictation."));
                f.selection.setSelectedEntryID(f.add(
                    QStringLiteral("raw"),
                    QStringLiteral("Thanks for joining the planning call today. We agreed to move the launch to "
                                   "Thursday so QA has two more days. Maria will update the release notes and "
                                   "the changelog. Can you confirm the budget with finance by Wednesday? The "
                                   "design review moves to next week. Please share the final slides with the "
                                   "whole team. Let's keep the daily check-ins short until launch. After the "
                                   "launch we will hold a short retrospective and collect feedback from support "
                                   "about the first week, then plan the next release together with the sales team "
                                   "and the partners who asked for the export feature.")));
                // A narrower width gives the long text room to wrap in the picture.
                f.page->resize(720, 900);
                f.choose(TemplatePreset::meetingSummary);
                f.click(f.apply());
                // save returns a null value on failure, so the check fails if no image was
                // written.
                QVERIFY(!Screenshots::save(f.page.get(), QStringLiteral("templates"), QStringLiteral("preview"), look)
                             .isNull());
            }
            {
                Fixture f(look.language);
                QVERIFY(!Screenshots::save(f.page.get(), QStringLiteral("templates"), QStringLiteral("no-selection"),
                                           look)
                             .isNull());
            }
        }
        // Leaves the global appearance at light, whatever the last look set.
        MurmoPalette::setAppearance(AppAppearance::light);
    }
};

// A full QApplication is created, which widgets and the clipboard require.
QTEST_MAIN(TemplatesPageTest)
#include "tst_templatespage.moc"
