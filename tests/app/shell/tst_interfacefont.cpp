// The interface's Latin text in a proportional family in every locale. Run
// under LANG=ja_JP.UTF-8 with fonts-vlgothic installed: there fontconfig's
// first match for the desktop's sans family is VL Gothic, whose Latin letters
// all take one width. Every page of the real Studio window, in the
// application's style, draws its labels and stock widgets proportionally
// (the monospaced design aside), Japanese text still finds its glyphs, and
// pictures of the pages go to build/screenshots/ja/.

#include "studiolayoutrig.h"

#include "design/murmoappstyle.h"
#include "design/murmofonts.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

using namespace StudioLayoutRig;

namespace {

// What draws in `widget`'s font and is not meant to be monospaced.
bool meantProportional(const QWidget *widget)
{
    const QString family = QFontInfo(widget->font()).family();
    return family.compare(MurmoFonts::monospacedFamily(), Qt::CaseInsensitive) != 0
        && !widget->font().families().contains(MurmoFonts::monospacedFamily());
}

} // namespace

class InterfaceFontTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The case this test is for: the desktop's own family is monospaced
        // here (as fonts-vlgothic, which scripts/setup installs, makes it
        // under a Japanese locale). Elsewhere the test would prove nothing.
        const QFont desktop = QGuiApplication::font();
        QVERIFY2(MurmoFonts::isMonospaced(desktop),
                 qPrintable(QStringLiteral("the desktop font %1 (%2) is proportional under LANG=%3: is "
                                           "fonts-vlgothic installed (scripts/setup)?")
                                .arg(desktop.family(), QFontInfo(desktop).family(), qEnvironmentVariable("LANG"))));
        MurmoAppStyle::install();
    }

    void theDesignsFontsAreProportional()
    {
        for (const QFont &font : { MurmoFonts::interfaceFont(), MurmoFonts::system(13),
                                   MurmoFonts::system(10, QFont::Bold), QApplication::font() })
            QVERIFY2(!MurmoFonts::isMonospaced(font), qPrintable(QFontInfo(font).family()));
        // The serif and monospaced designs keep their own families.
        QVERIFY(!MurmoFonts::isMonospaced(MurmoFonts::serif(13)));
        QVERIFY(MurmoFonts::isMonospaced(MurmoFonts::monospaced(13)));
    }

    // What a Japanese user dictates still shows, every character with a
    // glyph: the fallback fonts serve the script the family lacks.
    void japaneseTextKeepsItsGlyphs()
    {
        const QString text = QStringLiteral("来週の資料をお願いします。カタカナ、ひらがな Murmo");
        QTextLayout layout(text, MurmoFonts::system(13));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) {
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
                ++glyphs;
            }
        }
        QVERIFY(glyphs > 0);
    }

    // Every page's widgets, labels and stock ones, in the four looks.
    void everyPageDrawsProportionally()
    {
        QStringList monospaced;
        for (const Screenshots::Look &look : Screenshots::allLooks) {
            look.applyAppearance();
            Studio studio(Scene::ordinary);
            QVERIFY(studio.dictate(Scene::ordinary));
            studio.rig.settings->setUiLanguage(look.language);
            studio.window->resize(MurmoStudioWindow::defaultWidth, MurmoStudioWindow::defaultHeight);
            for (const Shot &shot : kShots) {
                studio.show(shot.destination);
                QVERIFY(prepareShot(studio, shot));
                settle();
                const auto widgets = studio.window->findChildren<QWidget *>();
                for (QWidget *widget : widgets) {
                    if (!widget->isVisible() || !meantProportional(widget) || !MurmoFonts::isMonospaced(widget->font()))
                        continue;
                    const QString what = QStringLiteral("%1/%2 %3 %4 (%5)")
                                             .arg(QLatin1String(shot.folder), QLatin1String(shot.name),
                                                  QLatin1String(widget->metaObject()->className()),
                                                  widget->objectName(), QFontInfo(widget->font()).family());
                    if (!monospaced.contains(what))
                        monospaced << what;
                }
                const QString name = QLatin1String(shot.folder) + QLatin1Char('-') + QLatin1String(shot.name);
                QVERIFY(!Screenshots::save(studio.window.get(), QStringLiteral("ja"), name, look).isNull());
            }
        }
        QVERIFY2(monospaced.isEmpty(), qPrintable(monospaced.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(InterfaceFontTest)
#include "tst_interfacefont.moc"
