// The design's text view: a text of any length (a word without a break
// included) fits the width it is given and grows in height instead; the
// line limit cuts with "…"; selectable text can be marked and copied.

#include "design/murmofonts.h"
#include "design/murmotextview.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>

namespace {

// Every view in these tests is built with the 12-point system font and the primary label colour;
// linesHeight builds its probe the same way, so heights can be compared. The caller owns the view
// unless a parent is given.
MurmoTextView *makeView(QWidget *parent = nullptr)
{
    return new MurmoTextView(MurmoFonts::system(12), MurmoPalette::primaryLabel(), parent);
}

// The height of `lines` lines of the view's font, as the view lays them out.
int linesHeight(int lines)
{
    // The probe has no parent and lives on the stack. Joining `lines` copies of "x" with newlines
    // forces exactly that many lines, and a width of 1000 is wide enough that none of them wraps.
    // For example, lines = 2 gives "x\nx" and the height the view itself computes for two lines.
    MurmoTextView probe(MurmoFonts::system(12), MurmoPalette::primaryLabel());
    QStringList text;
    for (int i = 0; i < lines; ++i)
        text << QStringLiteral("x");
    probe.setText(text.join(QLatin1Char('\n')));
    return probe.heightForWidth(1000);
}

// Sends a press, a move and a release of the left button.
void drag(QWidget *widget, const QPoint &from, const QPoint &to)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
    // The move is built by hand so it carries Qt::LeftButton in its buttons state while its own
    // button is NoButton, as a drag motion does. sendEvent delivers it before the release is sent.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), widget->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace

class MurmoTextViewTest : public QObject
{
    Q_OBJECT

private slots:
    void fitsAnyWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        // Repeating the 27-letter word 8 times gives 216 characters, cut to 200. The result is one
        // run with no space, far wider than any of the tested widths.
        const QString token = QStringLiteral("Nebrokenwordwithoutanyspace").repeated(8).left(200);
        // Each width gets three rows: the long word alone, the long word among ordinary words, and
        // a run of 200 dashes.
        for (int width : {60, 180, 420}) {
            QTest::addRow("one long word in %d", width) << token << width;
            QTest::addRow("words and a long word in %d", width)
                << QStringLiteral("Saved to /home/ana/") + token + QStringLiteral(" at noon.") << width;
            QTest::addRow("dashes in %d", width) << QStringLiteral("-").repeated(200) << width;
        }
    }

    // Placed in a box of any width, the view takes that width and shows
    // every character: as many lines as the text needs at that width.
    void fitsAnyWidth()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QWidget box;
        auto *layout = new QVBoxLayout(&box);
        layout->setContentsMargins(0, 0, 0, 0);
        MurmoTextView *view = makeView(&box);
        view->setText(text);
        layout->addWidget(view);
        layout->addStretch(1);

        // The minimum width hint may be no more than the smaller of the tested width and 80 px. A
        // layout can then shrink the view to any of these widths instead of the view demanding the
        // long word's width.
        QVERIFY2(view->minimumSizeHint().width() <= std::min(width, 80),
                 qPrintable(QString::number(view->minimumSizeHint().width())));
        // The 2000 px height with a stretch below leaves the view free to take its height for its
        // width. processEvents lets the layout run before the sizes are read.
        box.resize(width, 2000);
        box.show();
        QApplication::processEvents();
        QCOMPARE(view->width(), width);
        const double advance = QFontMetricsF(view->font()).horizontalAdvance(text);
        // This is a lower bound on the line count: the total advance divided by the width, rounded
        // down. An advance of 1500 px at 180 px gives 8 lines. Wrapping can only add lines, so the
        // view's height must cover at least that many, and never fewer than one.
        const int lines = int(std::floor(advance / width));
        QVERIFY2(view->height() >= linesHeight(std::max(1, lines)),
                 qPrintable(QStringLiteral("%1 px for %2 lines").arg(view->height()).arg(lines)));
        // The height the layout gave must equal heightForWidth at that width, showing the layout
        // asked the view rather than using its size hint.
        QCOMPARE(view->height(), view->heightForWidth(width));

        // A margin narrows the lines, never the box.
        view->setContentsMargins(20, 0, 0, 0);
        // With a 20 px left margin, heightForWidth(width + 20) must equal what a view without
        // margins gives at `width`. The margin is taken out of the line width, not added to the
        // height.
        QCOMPARE(view->heightForWidth(width + 20) - 0, [&] {
            MurmoTextView plain(view->font(), view->color());
            plain.setText(text);
            return plain.heightForWidth(width);
        }());
    }

    // Texts that fit a scroll area at its width need no scroll bar, however
    // tall they would be in the narrowest box they accept.
    void fittingTextsNeedNoScrollBar()
    {
        // setWidgetResizable makes the content follow the area's width, so each view's height
        // comes from heightForWidth at about 700 px rather than at its minimum width. Neither
        // scroll bar may appear.
        QScrollArea area;
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        for (int i = 0; i < 3; ++i) {
            MurmoTextView *view = makeView(content);
            view->setText(QStringLiteral("Display name updates instantly across Command Center and the tray menu."));
            column->addWidget(view);
        }
        column->addStretch(1);
        area.setWidget(content);
        area.resize(700, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QApplication::processEvents();
        QVERIFY(!area.verticalScrollBar()->isVisible());
        QVERIFY(!area.horizontalScrollBar()->isVisible());
    }

    // Given more height than its lines (beside a taller control in a row),
    // the view centres them as a label would.
    void extraHeightCentresTheLines()
    {
        // The view is grabbed without being shown. The 60 px height is more than one line needs.
        MurmoTextView *view = new MurmoTextView(MurmoFonts::system(12), MurmoColor(0, 0, 0, 1, 0, 0, 0, 1));
        view->setText(QStringLiteral("UI language"));
        view->resize(200, 60);
        const QImage image = view->grab().toImage();
        // top starts past the last row and bottom at -1. bottom >= top therefore holds only if
        // some pixel has alpha above 128, that is, if text was drawn.
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        QVERIFY(bottom >= top);
        // Rows are counted in device pixels; dividing by the device pixel ratio gives the ink's
        // midpoint in logical pixels. Ink on rows 50 to 69 at ratio 2 gives (50 + 69 + 1) / 2 / 2
        // = 30. The check allows 4 px either side of the 30 px half-height.
        const double centre = (top + bottom + 1) / 2.0 / image.devicePixelRatio();
        QVERIFY2(std::abs(centre - 30) <= 4, qPrintable(QString::number(centre)));
        delete view;
    }

    // Lines break between words first: a word moves to the next line whole.
    void wrapsBetweenWordsFirst()
    {
        MurmoTextView *view = makeView();
        view->setText(QStringLiteral("alpha beta gamma"));
        const QFontMetricsF metrics(view->font());
        // The width is the advance of "alpha beta" rounded up, plus 2 px. That holds those two
        // words but not " gamma", so breaking between words gives exactly two lines, with gamma
        // whole on the second.
        const int width = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("alpha beta")))) + 2;
        QCOMPARE(view->heightForWidth(width), linesHeight(2));
        // limitedText with a limit of 5 lines wraps the same way, and its newline shows where the
        // break fell.
        QCOMPARE(MurmoTextView::limitedText(view->text(), view->font(), width, 5),
                 QStringLiteral("alpha beta\ngamma"));
        delete view;
    }

    void lineLimitCutsTheLastLine()
    {
        MurmoTextView *view = makeView();
        // Eighty words need many lines at 200 px. The limit keeps two, the second ending in
        // U+2026, and heightForWidth reports two lines. text() still returns the whole text; only
        // shownText() is cut.
        view->setMaxLines(2);
        const QString text = QStringLiteral("word ").repeated(80).trimmed();
        view->setText(text);
        view->resize(200, view->heightForWidth(200));
        const QStringList shown = view->shownText().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.last().endsWith(QChar(0x2026)));
        QCOMPARE(view->heightForWidth(200), linesHeight(2));
        QCOMPARE(view->text(), text);
        delete view;
    }

    void selectableTextCanBeMarkedAndCopied_data()
    {
        QTest::addColumn<bool>("selectable");
        QTest::newRow("selectable") << true;
        QTest::newRow("not selectable") << false;
    }

    void selectableTextCanBeMarkedAndCopied()
    {
        QFETCH(bool, selectable);
        MurmoTextView *view = makeView();
        view->setSelectable(selectable);
        view->setText(QStringLiteral("Hello world"));
        view->resize(view->sizeHint());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        // Dragging across the middle row, from the left edge to the last column, marks the whole
        // text when the view is selectable. Otherwise nothing is marked, and the copy shortcut
        // leaves "before" on the clipboard.
        const int middle = view->height() / 2;
        drag(view, QPoint(0, middle), QPoint(view->width() - 1, middle));
        QCOMPARE(view->selectedText(), selectable ? QStringLiteral("Hello world") : QString());
        view->setFocus();
        QTest::keySequence(view, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), selectable ? QStringLiteral("Hello world") : QStringLiteral("before"));

        // A double click marks one word; new text forgets what was marked.
        const double helloWidth = QFontMetricsF(view->font()).horizontalAdvance(QStringLiteral("Hello "));
        // The double click lands 4 px past the advance of "Hello ", inside "world".
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(int(helloWidth) + 4, middle));
        QCOMPARE(view->selectedText(), selectable ? QStringLiteral("world") : QString());
        view->setText(QStringLiteral("Another text"));
        QCOMPARE(view->selectedText(), QString());
        delete view;
    }

    void limitedTextWrapsAndCuts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");

        const QString word = QStringLiteral("word ");
        // For each row, lines is the number of lines expected at 240 px with a limit of 5, and cut
        // says whether the last line ends with the ellipsis. Blank lines count: "a\n\n\n\nb\nc"
        // has six lines, so it is cut to five. CR LF pairs break like one newline, giving three
        // lines.
        QTest::newRow("short") << QStringLiteral("a few words") << 1 << false;
        QTest::newRow("five lines exactly") << QStringLiteral("1\n2\n3\n4\n5") << 5 << false;
        QTest::newRow("long paragraph") << word.repeated(200) << 5 << true;
        QTest::newRow("one endless word") << QStringLiteral("x").repeated(600) << 5 << true;
        QTest::newRow("blank lines count") << QStringLiteral("a\n\n\n\nb\nc") << 5 << true;
        QTest::newRow("CR LF breaks") << QStringLiteral("a\r\nb\r\nc") << 3 << false;
    }

    void limitedTextWrapsAndCuts()
    {
        QFETCH(QString, text);
        QFETCH(int, lines);
        QFETCH(bool, cut);

        const QFont font = QApplication::font();
        const double width = 240;
        const QString shown = MurmoTextView::limitedText(text, font, width, 5);
        const QStringList shownLines = shown.split(QLatin1Char('\n'));
        QCOMPARE(shownLines.size(), lines);
        QCOMPARE(shownLines.last().endsWith(QChar(0x2026)), cut);
        const QFontMetricsF metrics(font);
        // Each shown line must fit the width, with half a pixel allowed for rounding.
        for (const QString &line : shownLines)
            QVERIFY2(metrics.horizontalAdvance(line) <= width + 0.5, qPrintable(line));

        // What is shown is the text itself, up to the cut.
        QString flat = shown;
        if (cut)
            flat.chop(1);
        const auto squeeze = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
        QVERIFY(squeeze(text).startsWith(squeeze(flat)));
        if (!cut)
            QCOMPARE(squeeze(flat), squeeze(text));
    }

    void limitedTextKeepsTheEnd_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("expected");

        const QString lines = QStringLiteral("one\ntwo\nthree\nfour\nfive");
        const QString e(QChar(0x2026));
        // mode travels through the data table as an int and is cast back to Qt::TextElideMode.
        // With a limit of 3 lines out of five: ElideLeft keeps the last three and marks the first
        // one kept. ElideMiddle keeps the first line and the last two, marking where lines were
        // dropped. ElideRight keeps the first three and cuts at the end. Trailing blank and
        // space-only lines do not change the result.
        QTest::newRow("fits") << QStringLiteral("one\ntwo") << int(Qt::ElideMiddle) << QStringList{"one", "two"};
        QTest::newRow("end") << lines << int(Qt::ElideLeft) << QStringList{e + "three", "four", "five"};
        QTest::newRow("first line and end") << lines << int(Qt::ElideMiddle) << QStringList{"one", e + "four", "five"};
        QTest::newRow("blank lines at the end") << lines + QStringLiteral("\n\n \n") << int(Qt::ElideMiddle)
                                                << QStringList{"one", e + "four", "five"};
        QTest::newRow("start") << lines << int(Qt::ElideRight) << QStringList{"one", "two", "three" + e};
    }

    // Cut before the end: the reason a tool gives last stays in view.
    void limitedTextKeepsTheEnd()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(QStringList, expected);
        const QFont font = QApplication::font();
        QCOMPARE(MurmoTextView::limitedText(text, font, 240, 3, Qt::TextElideMode(mode)).split(QLatin1Char('\n')),
                 expected);
    }

    // A last paragraph longer than the lines below the first: its end alone,
    // every line within the width.
    void aLongLastParagraphShowsItsEnd()
    {
        const QFont font = QApplication::font();
        const double width = 240;
        // This paragraph of 60 words plus "the reason" needs far more than two lines at 240 px.
        // With ElideMiddle, all three lines then come from the paragraph's end, and the first
        // begins with the ellipsis instead of showing "first".
        const QString reason = QStringLiteral("word ").repeated(60) + QStringLiteral("the reason");
        const QString shown = MurmoTextView::limitedText(QStringLiteral("first\n") + reason, font, width, 3,
                                                         Qt::ElideMiddle);
        const QStringList lines = shown.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.first().startsWith(QChar(0x2026)));
        QVERIFY(lines.last().endsWith(QStringLiteral("the reason")));
        const QFontMetricsF metrics(font);
        for (const QString &line : lines)
            QVERIFY2(metrics.horizontalAdvance(line) <= width + 0.5, qPrintable(line));

        // So does one endless word, in the view itself.
        MurmoTextView *view = makeView();
        view->setMaxLines(3);
        view->setElideMode(Qt::ElideMiddle);
        // Six hundred x characters followed by "END" contain no break point. With ElideMiddle and
        // three lines, the view still shows the end of the run, and its height is exactly three
        // lines.
        view->setText(QStringLiteral("x").repeated(600) + QStringLiteral("END"));
        view->resize(200, view->heightForWidth(200));
        const QStringList viewLines = view->shownText().split(QLatin1Char('\n'));
        QCOMPARE(viewLines.size(), 3);
        QVERIFY(viewLines.last().endsWith(QStringLiteral("END")));
        QCOMPARE(view->heightForWidth(200), linesHeight(3));
        delete view;
    }
};

QTEST_MAIN(MurmoTextViewTest)
#include "tst_murmotextview.moc"
