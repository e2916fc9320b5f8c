// Renders the three tabs of the Settings page in the four looks into
// <build>/screenshots/settings/ for people to look at.

#include "design/animatedbackdropview.h"
#include "studio/settingsenginetab.h"

#include "screenshotsupport.h"
#include "settingspagerig.h"

#include <QFile>
#include <QtTest>

using namespace SettingsPageTest;

// For each data row, renders one Settings tab in every look and saves the image; each look gets a
// rig of its own.
class SettingsScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void tabs_data()
    {
        QTest::addColumn<SettingsPage::Tab>("tab");
        QTest::addColumn<bool>("withNotes");
        QTest::newRow("general") << SettingsPage::Tab::general << false;
        QTest::newRow("engine") << SettingsPage::Tab::engine << false;
        QTest::newRow("refinement") << SettingsPage::Tab::refinement << false;
        // The time-out and endpoint notes, and the refinement switched off.
        QTest::newRow("refinement-notes") << SettingsPage::Tab::refinement << true;
        // Its data match the plain refinement row; tabs() recognises it by its tag and switches
        // refinement off.
        QTest::newRow("refinement-off") << SettingsPage::Tab::refinement << false;
    }

    void tabs()
    {
        QFETCH(SettingsPage::Tab, tab);
        QFETCH(bool, withNotes);
        // The data tag names the saved image and also picks out the refinement-off row.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            // The appearance is applied before the rig is built, and the rig takes the look's
            // language.
            look.applyAppearance();
            Rig rig(look.language);
            // Creates an empty, owner-executable file at bin/whisper-cli and points the binary
            // setting at it; the model path names a file that is not created.
            const QString binary = rig.dir.filePath(QStringLiteral("bin/whisper-cli"));
            QVERIFY(QDir().mkpath(rig.dir.filePath(QStringLiteral("bin"))));
            QFile file(binary);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            rig.settings->setWhisperBinaryPath(binary);
            rig.settings->setModelPath(rig.dir.filePath(QStringLiteral("models/ggml-large-v3.bin")));
            if (withNotes) {
                rig.settings->setOllamaEndpoint(QStringLiteral("http://192.168.1.20:11434"));
                rig.settings->setOllamaTimeout(0);
            }
            if (name == QLatin1String("refinement-off"))
                rig.settings->setRefinementEnabled(false);
            SettingsPage &page = *rig.page;
            // Pinning the backdrop's elapsed time makes it draw the same frame on every run.
            page.backdrop()->setElapsedOverride(6.0);
            page.resize(900, 1080);
            page.setCurrentTab(tab);
            // A null image from save fails the test for that look.
            const QImage shot = Screenshots::save(&page, QStringLiteral("settings"), name, look);
            QVERIFY(!shot.isNull());
        }
    }
};

QTEST_MAIN(SettingsScreenshots)
#include "tst_settingsscreenshots.moc"
