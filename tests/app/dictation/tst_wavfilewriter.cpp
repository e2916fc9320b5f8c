#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "dictation/audiocaptureerror.h"
#include "dictation/wavfilewriter.h"
#include "wavtestutil.h"

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int kRate = 16000;
constexpr int kBuffer = 160; // 10 ms, as the microphone delivers

qint64 sizeOnDisk(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

class TestWavFileWriter : public QObject
{
    Q_OBJECT
private slots:
    // A second of 10 ms buffers reaches the disk in a few writes, not one
    // write (and inode update) a buffer.
    void buffersReachTheDiskTogether()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        WavFileWriter writer(path, kRate, 1);
        const QVector<qint16> samples = ramp(0, kRate);
        qint64 lastSize = sizeOnDisk(path);
        int growths = 0;
        for (int at = 0; at < kRate; at += kBuffer) {
            QVERIFY(writer.write(samples.constData() + at, kBuffer));
            const qint64 size = sizeOnDisk(path);
            growths += size != lastSize ? 1 : 0;
            lastSize = size;
        }
        QVERIFY2(growths <= 1000 / WavFileWriter::heldMilliseconds, qPrintable(QString::number(growths)));
        QVERIFY(growths > 0); // held back no longer than said
    }

    // Whatever was handed over is in a complete file once the writer is
    // closed, or destroyed (as when the app quits mid-recording).
    void everyFrameIsInTheFile_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frames");
        QTest::newRow("closed, mono, within the first hold") << true << 1 << 3 * kBuffer;
        QTest::newRow("closed, mono, past several holds") << true << 1 << kRate + 7 * kBuffer + 13;
        QTest::newRow("destroyed, mono") << false << 1 << kRate + 3 * kBuffer;
        QTest::newRow("destroyed, stereo") << false << 2 << kRate / 2 + 5;
    }
    void everyFrameIsInTheFile()
    {
        QFETCH(bool, close);
        QFETCH(int, channels);
        QFETCH(int, frames);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.wav"));
        const QVector<qint16> samples = ramp(0, qsizetype(frames) * channels);
        {
            WavFileWriter writer(path, kRate, channels);
            for (int at = 0; at < frames; at += kBuffer)
                QVERIFY(writer.write(samples.constData() + qsizetype(at) * channels, std::min(kBuffer, frames - at)));
            if (close) {
                QVERIFY(writer.close());
                QCOMPARE(writer.framesWritten(), qint64(frames));
            }
        }
        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(wav.channels, channels);
        QCOMPARE(wav.samples, samples);
    }

    // Writes beyond a small file-size limit fail with EFBIG, as on a full
    // disk: the failure is reported (late, once the held audio is written),
    // the file keeps what fitted and is still completed.
    void aFailedWriteIsReported()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.wav"));
        const QVector<qint16> samples = ramp(0, kRate);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        rlimit small = previous;
        small.rlim_cur = 12000; // room for the first hold, not the second
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        bool everyWriteSucceeded = true;
        bool closed = false;
        qint64 framesWritten = 0;
        QString error;
        {
            WavFileWriter writer(path, kRate, 1);
            for (int at = 0; at < kRate; at += kBuffer)
                everyWriteSucceeded = writer.write(samples.constData() + at, kBuffer) && everyWriteSucceeded;
            closed = writer.close();
            framesWritten = writer.framesWritten();
            error = writer.errorString();
        }
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(!everyWriteSucceeded);
        QVERIFY(!error.isEmpty());
        QVERIFY(closed);
        QVERIFY(framesWritten > 0 && framesWritten < kRate);
        const WavContents wav = readWav(path);
        QVERIFY(wav.ok);
        QCOMPARE(qint64(wav.samples.size()), framesWritten);
        QCOMPARE(wav.samples, samples.first(wav.samples.size()));
    }

    // A recording is made at a name of its own: a link found at that name is
    // refused and what it names is left as it was; a file of ours found
    // there (a start that failed half way) is written over.
    void aLinkAtTheNameIsNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("found");
        QTest::newRow("a link to a file of the user's") << "link to file";
        QTest::newRow("a link to a name that does not exist yet") << "dangling link";
        QTest::newRow("an earlier recording of ours") << "file";
    }
    void aLinkAtTheNameIsNotWrittenThrough()
    {
        QFETCH(QString, found);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("recording.wav"));
        const QString target = dir.filePath(QStringLiteral("notes.txt"));
        const QByteArray precious("the user's own notes\n");
        if (found == QLatin1String("link to file")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(precious);
        }
        if (found == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(100000, 'x'));
        } else {
            QVERIFY(QFile::link(target, path));
        }

        const QVector<qint16> samples = ramp(0, kBuffer);
        bool refused = false;
        try {
            WavFileWriter writer(path, kRate, 1);
            QVERIFY(writer.write(samples.constData(), kBuffer));
            QVERIFY(writer.close());
        } catch (const AudioCaptureError &error) {
            QCOMPARE(error.kind(), AudioCaptureError::Kind::couldNotCreateFile);
            refused = true;
        }

        if (found == QLatin1String("file")) {
            QVERIFY(!refused);
            const WavContents wav = readWav(path);
            QVERIFY(wav.ok);
            QCOMPARE(wav.samples, samples);
            return;
        }
        QVERIFY(refused);
        QVERIFY(QFileInfo(path).isSymLink());
        if (found == QLatin1String("dangling link")) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), precious);
        }
    }
};

QTEST_GUILESS_MAIN(TestWavFileWriter)
#include "tst_wavfilewriter.moc"
