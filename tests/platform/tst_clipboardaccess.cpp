/*
 * Checks ClipboardAccess in two ways. First, what snapshotOf keeps of a QMimeData, and how it and
 * marksSecret treat a password manager's secret. Second, a full round trip through
 * QtClipboardAccess on the application's own QClipboard: save, publish text with a marker,
 * recognise that publication, then restore. The round-trip steps run in order, each one relying on
 * the clipboard state the step before it left behind.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include "platform/clipboardaccess.h"

class TestClipboardAccess : public QObject
{
    Q_OBJECT
private slots:
    // Only text/plain and text/html may survive; every other entry set below is bookkeeping, a
    // target that changes the owner's contents, Qt's internal image format, our own marker, or an
    // empty value.
    void snapshotKeepsFormatsButNotBookkeeping()
    {
        QMimeData data;
        data.setData("text/plain", "hello");
        data.setData("text/html", "<p>hello</p>");
        data.setData("TARGETS", "x");
        data.setData("MULTIPLE", "x");
        data.setData("TIMESTAMP", "x");
        data.setData("SAVE_TARGETS", "x");
        // Asking for these would have the owner delete or replace its contents.
        data.setData("DELETE", "x");
        data.setData("INSERT_SELECTION", "x");
        data.setData("INSERT_PROPERTY", "x");
        data.setData("application/x-qt-image", "x");
        data.setData(ClipboardAccess::markerFormat(), "old-marker");
        data.setData("application/x-empty", QByteArray());
        const ClipboardSnapshot snapshot = ClipboardAccess::snapshotOf(&data);
        QVERIFY(!snapshot.secret);
        QStringList formats;
        for (const auto &f : snapshot.formats)
            formats << f.first;
        // The comparison is of a list, so the snapshot must also keep the formats in the order
        // they were set.
        QCOMPARE(formats, QStringList({"text/plain", "text/html"}));
        QCOMPARE(snapshot.formats.at(1).second, QByteArray("<p>hello</p>"));
        // A null QMimeData gives an empty snapshot rather than failing.
        QVERIFY(ClipboardAccess::snapshotOf(nullptr).isEmpty());
    }

    void secretContentsAreNotKept_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("secret");
        // The KDE hint counts only with the value "secret", while the concealed type counts
        // whatever its value is; rows 55 and 56 differ only in that value.
        QTest::newRow("kde hint secret") << "x-kde-passwordManagerHint" << QByteArray("secret") << true;
        QTest::newRow("kde hint other") << "x-kde-passwordManagerHint" << QByteArray("public") << false;
        QTest::newRow("concealed type") << "application/x-nspasteboard-concealed-type" << QByteArray("1") << true;
    }
    void secretContentsAreNotKept()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, value);
        QFETCH(bool, secret);
        QMimeData data;
        data.setData("text/plain", "hunter2");
        data.setData(format, value);
        const ClipboardSnapshot snapshot = ClipboardAccess::snapshotOf(&data);
        QCOMPARE(snapshot.secret, secret);
        // A secret snapshot keeps no format at all, not even the text/plain set beside the hint.
        if (secret)
            QVERIFY(snapshot.formats.isEmpty());
        else
            QCOMPARE(snapshot.formats.first().second, QByteArray("hunter2"));
        // The same from what an owner offers, as a copy asked of it sees it.
        QCOMPARE(ClipboardAccess::marksSecret(QStringList{"UTF8_STRING", format}, value), secret);
        // A hint it does not offer is its text, given for any target asked.
        QVERIFY(!ClipboardAccess::marksSecret(QStringList{"UTF8_STRING"}, "secret"));
    }

    void qtClipboardRoundTrip()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        auto *before = new QMimeData;
        before->setData("text/plain", "user text");
        before->setData("text/uri-list", "file:///home/user/a.txt\r\n");
        clipboard->setMimeData(before);

        QtClipboardAccess access;
        using Selection = ClipboardAccess::Selection;
        const ClipboardSnapshot saved = access.save(Selection::clipboard);
        QCOMPARE(saved.formats.size(), 2);

        access.publishText(Selection::clipboard, "dictated", "marker-1");
        QCOMPARE(clipboard->text(), QString("dictated"));
        QVERIFY(access.holdsPublication(Selection::clipboard, "marker-1", "dictated"));
        // Another publication of ours with the same text is not this one.
        QVERIFY(!access.holdsPublication(Selection::clipboard, "marker-2", "dictated"));
        // An empty marker never matches, even when the text is the same.
        QVERIFY(!access.holdsPublication(Selection::clipboard, QByteArray(), "dictated"));

        access.restore(Selection::clipboard, saved);
        // Once restored, the clipboard no longer counts as our publication under the old marker.
        QVERIFY(!access.holdsPublication(Selection::clipboard, "marker-1", "dictated"));
        QCOMPARE(clipboard->text(), QString("user text"));
        QCOMPARE(clipboard->mimeData()->data("text/uri-list"), QByteArray("file:///home/user/a.txt\r\n"));

        clipboard->setText("copied by the user");
        QVERIFY(!access.holdsPublication(Selection::clipboard, "marker-1", "dictated"));
        // The same text without the marker, as a clipboard manager holds it:
        // byte for byte, or not at all.
        QVERIFY(access.holdsPublication(Selection::clipboard, "marker-1", "copied by the user"));
        // These differ from the held text only by a trailing blank or a capital letter, so neither
        // may match.
        QVERIFY(!access.holdsPublication(Selection::clipboard, "marker-1", "copied by the user "));
        QVERIFY(!access.holdsPublication(Selection::clipboard, "marker-1", "Copied by the user"));

        ClipboardSnapshot secret;
        secret.secret = true;
        secret.formats = {{"text/plain", "hunter2"}};
        // Restoring a secret snapshot must not put its contents back, so the user's last copy
        // stays on the clipboard.
        access.restore(Selection::clipboard, secret);
        QCOMPARE(clipboard->text(), QString("copied by the user"));

        // The offscreen platform has no PRIMARY selection: nothing is published there.
        QVERIFY(!access.supportsPrimary());
        access.publishText(Selection::primary, "dictated", "marker-3");
        QVERIFY(!access.holdsPublication(Selection::primary, "marker-3", "dictated"));
        QCOMPARE(clipboard->text(), QString("copied by the user"));
    }
};

// QTEST_MAIN creates a GUI application object, which QGuiApplication::clipboard needs.
QTEST_MAIN(TestClipboardAccess)
#include "tst_clipboardaccess.moc"
