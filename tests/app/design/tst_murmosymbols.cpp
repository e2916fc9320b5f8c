#include "design/murmosymbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTest>

namespace {

// Every system symbol name the interface uses, across all its screens.
const char *const kUsedNames[] = {
    "arrow.right.circle.fill", "arrow.triangle.2.circlepath", "briefcase.circle.fill",
    "character.cursor.ibeam", "checkmark.circle.fill", "checkmark.seal.fill", "circle",
    "circle.inset.filled", "clock.arrow.circlepath", "command.circle", "cpu", "dial.high.fill",
    "doc.on.clipboard.fill", "doc.on.doc", "doc.text", "exclamationmark.shield.fill",
    "exclamationmark.triangle.fill", "gear", "gearshape", "globe", "hourglass", "keyboard",
    "keyboard.badge.exclamationmark", "mic.fill",
    "person.crop.circle", "person.crop.circle.fill", "pin", "pin.fill", "power", "rectangle.on.rectangle",
    "sparkles", "sparkles.rectangle.stack", "stethoscope", "trash", "wand.and.stars", "waveform",
    "waveform.circle", "waveform.circle.fill", "xmark.octagon.fill",
};

int coverage(const QImage &image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 64;
    return covered;
}

// The most separate stretches of solid ink (alpha of at least a half) met
// along one row (or one column) of the picture.
int mostInkRuns(const QImage &image, bool alongRows)
{
    const int lines = alongRows ? image.height() : image.width();
    const int length = alongRows ? image.width() : image.height();
    int most = 0;
    for (int line = 0; line < lines; ++line) {
        int runs = 0;
        bool inInk = false;
        for (int i = 0; i < length; ++i) {
            const bool ink = qAlpha(alongRows ? image.pixel(i, line) : image.pixel(line, i)) >= 128;
            runs += ink && !inInk;
            inInk = ink;
        }
        most = std::max(most, runs);
    }
    return most;
}

} // namespace

class TestMurmoSymbols : public QObject
{
    Q_OBJECT

private slots:
    void everyUsedNameHasItsOwnIcon_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : kUsedNames)
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyUsedNameHasItsOwnIcon()
    {
        QFETCH(QString, name);
        QVERIFY(MurmoSymbols::contains(name));
        QVERIFY(MurmoSymbols::resourcePath(name).endsWith(name + QStringLiteral(".svg")));
        const QImage image = MurmoSymbols::image(name, 32, Qt::red);
        QCOMPARE(image.size(), QSize(32, 32));
        const int covered = coverage(image);
        // Drawn, and not a solid square.
        QVERIFY2(covered > 32, qPrintable(QString::number(covered)));
        QVERIFY2(covered < 32 * 32 * 0.95, qPrintable(QString::number(covered)));
        QVERIFY(image != MurmoSymbols::image(MurmoSymbols::placeholderName(), 32, Qt::red));
    }

    void iconsAreDistinct()
    {
        QSet<QByteArray> seen;
        for (const char *name : kUsedNames) {
            const QImage image = MurmoSymbols::image(QString::fromLatin1(name), 24, Qt::black);
            const QByteArray bits(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
            QVERIFY2(!seen.contains(bits), name);
            seen.insert(bits);
        }
    }

    void tintColoursTheShape()
    {
        const QImage image = MurmoSymbols::image(QStringLiteral("mic.fill"), 24, QColor(10, 200, 30));
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y) {
            for (int x = 0; x < image.width() && !found; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255) {
                    QCOMPARE(c, QColor(10, 200, 30));
                    found = true;
                }
            }
        }
        QVERIFY(found);
    }

    void unknownNameDrawsPlaceholder()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^no icon for the symbol"));
        QVERIFY(!MurmoSymbols::contains(QStringLiteral("no.such.symbol")));
        const QImage image = MurmoSymbols::image(QStringLiteral("no.such.symbol"), 32, Qt::white);
        QVERIFY(coverage(image) > 32);
        QCOMPARE(image, MurmoSymbols::image(MurmoSymbols::placeholderName(), 32, Qt::white));
        QVERIFY(!MurmoSymbols::icon(QStringLiteral("mic.fill")).isNull());
    }

    // An icon for Qt's own controls shows the symbol in its tint at the
    // sizes they ask for, and the style's disabled look of it.
    void iconsShowTheTintedSymbol()
    {
        const QString name = QStringLiteral("waveform.circle.fill");
        const QColor tint(40, 120, 220);
        const QIcon icon = MurmoSymbols::icon(name, tint);
        QVERIFY(!icon.isNull());
        for (int side : { 16, 22, 24, 32, 48 }) {
            const QImage expected = MurmoSymbols::image(name, side, tint);
            QCOMPARE(icon.pixmap(QSize(side, side)).toImage().convertToFormat(expected.format()), expected);
        }
        // Between two of its sizes, the symbol fills what is asked.
        QCOMPARE(icon.pixmap(QSize(20, 20)).size(), QSize(20, 20));
        QVERIFY(coverage(icon.pixmap(QSize(20, 20)).toImage()) > 20 * 20 / 2);

        const QImage normal = icon.pixmap(QSize(22, 22)).toImage();
        const QImage disabled = icon.pixmap(QSize(22, 22), QIcon::Disabled).toImage();
        QCOMPARE(disabled.size(), normal.size());
        QVERIFY(disabled != normal);
        QCOMPARE(coverage(disabled), coverage(normal));
    }

    // The popup's copy button draws "doc.on.doc" beside 10-point text: two
    // outlined pages, one behind the other, must still read as such there.
    // Across the front page a line meets its two sides and the back page's
    // edge; down through it, the back page's top and the front's top and
    // bottom, each a solid stroke.
    void copySymbolStaysWholeAtPopupSize_data()
    {
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("dpr");
        QTest::newRow("popup") << MurmoSymbols::sizeForFont(10) << 1.0;
        QTest::newRow("popup, high density") << MurmoSymbols::sizeForFont(10) << 2.0;
        QTest::newRow("toolbar") << 16.0 << 1.0;
    }

    void copySymbolStaysWholeAtPopupSize()
    {
        QFETCH(double, size);
        QFETCH(double, dpr);
        const QImage image = MurmoSymbols::image(QStringLiteral("doc.on.doc"), size, Qt::black, dpr);
        QCOMPARE(mostInkRuns(image, true), 3);
        QCOMPARE(mostInkRuns(image, false), 3);
    }

    void highDensityRendering()
    {
        const QImage image = MurmoSymbols::image(QStringLiteral("stethoscope"), 16, Qt::white, 2.0);
        QCOMPARE(image.size(), QSize(32, 32));
        QCOMPARE(image.devicePixelRatio(), 2.0);
    }
};

QTEST_MAIN(TestMurmoSymbols)
#include "tst_murmosymbols.moc"
