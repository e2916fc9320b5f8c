/*
 * Exercises the profile avatar store and its thumbnail loader against real files in a temporary
 * directory. Before each test, init builds a fresh tree: a Murmo folder whose profile subfolder
 * the store writes into, and a picked folder that holds source files written through source().
 * importAvatar returns an outcome holding either a result, whose paths are relative to the Murmo
 * folder, or a failure variant; storageError and importOk reduce that outcome to something a test
 * can compare. The tests cover the order of checks, replacement of the stored pair, keeping the
 * old pair on bad input, thumbnail size and orientation, special files, permission bits, and
 * keeping removal and URL resolution inside the profile folder.
 */
#include "profile/profileavatarimageloader.h"
#include "profile/profileavatarstorage.h"

#include "profiletestsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ProfileTest;
using Kind = ProfileAvatarStorageError::Kind;

// Registers std::optional<QString> as a metatype so resolveURL_data can use it as a QTest column
// type and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Yields the error kind only when the failure holds a ProfileAvatarStorageError. Success and any
// other failure variant, such as a ProfileAvatarFileSystemError, both give nullopt, so a
// comparison against an expected Kind fails in those cases.
std::optional<Kind> storageError(const ProfileAvatarImportOutcome &outcome)
{
    if (!outcome.failure)
        return std::nullopt;
    if (const auto *error = std::get_if<ProfileAvatarStorageError>(&*outcome.failure))
        return error->kind();
    return std::nullopt;
}

// Uses lstat so that a symlink is reported as itself rather than through its target. Masking with
// 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits, so a
// private file reads as 0600. A missing path gives -1.
int mode(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

// m_profile is always m_murmo plus "/profile", and the store is built on it. Result paths begin
// with "profile/", so tests rebuild absolute paths by prefixing m_murmo.
class ProfileAvatarStorageTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_murmo;
    QString m_profile;
    QString m_sources;

    // Builds a new store on every call; the shown code gives it only the profile path.
    ProfileAvatarStorage storage() const { return ProfileAvatarStorage(m_profile); }
    // Writes the picked file into the sources folder and returns its path, so tests can pass the
    // path straight to importAvatar.
    QString source(const QString &name, const QByteArray &bytes) const
    {
        const QString path = m_sources + QLatin1Char('/') + name;
        // QVERIFY returns from the function it is in, which a helper that returns a QString cannot
        // allow, so the check is wrapped in a void lambda. A failed write is still recorded
        // against the test.
        [&] { QVERIFY(writeFile(path, bytes)); }();
        return path;
    }
    QStringList profileEntries() const
    {
        // Hidden and system entries are listed too, so any stray temporary or dot file left by the
        // store shows up. Sorting by name makes the comparisons against fixed lists independent of
        // directory order.
        return QDir(m_profile).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }
    // Records a failing import against the test but still returns a default-built result, so
    // callers need no separate branch for failure.
    ProfileAvatarImportResult importOk(const QString &path) const
    {
        const ProfileAvatarImportOutcome outcome = storage().importAvatar(path);
        [&] { QVERIFY2(outcome.succeeded(), qPrintable(path)); }();
        // value_or keeps a failed import from dereferencing an empty optional.
        return outcome.result.value_or(ProfileAvatarImportResult{});
    }

private slots:
    // Qt runs init before every test function, including each data row.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // removeRecursively also deletes the temporary folder itself, so mkpath recreates it. The
        // profile folder is deliberately left uncreated, because several tests check that a
        // refused import never creates it.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_murmo = m_dir.filePath(QStringLiteral("Murmo"));
        m_profile = m_murmo + QStringLiteral("/profile");
        m_sources = m_dir.filePath(QStringLiteral("picked"));
        QDir().mkpath(m_sources);
    }

    void sizeLimitAndTypeOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("expected"); // -1: accepted
        const qint64 limit = ProfileAvatarStorage::defaultMaxFileSizeBytes;
        QTest::newRow("exactly the limit") << "big.jpg" << limit << -1;
        QTest::newRow("one byte more") << "big.jpg" << limit + 1 << int(Kind::fileTooLarge);
        // The file is too large and also has the wrong type, but the type is reported, so the type
        // check must come before the size check.
        QTest::newRow("text over the limit: type first") << "notes.txt" << limit + 1 << int(Kind::unsupportedType);
        QTest::newRow("no extension over the limit") << "picture" << limit + 1 << int(Kind::unsupportedType);
        // Pictures, but of a kind this installation cannot decode.
        QTest::newRow("vector drawing") << "logo.svg" << qint64(0) << int(Kind::unreadableImageType);
        // Adds the HEIC row only when this build does not accept that extension; otherwise the
        // file would be a valid type and the row would mean something else.
        if (!ProfileAvatarStorage::acceptedExtensions().contains(QStringLiteral("heic")))
            QTest::newRow("HEIC photo") << "IMG_0001.HEIC" << qint64(0) << int(Kind::unreadableImageType);
    }
    void sizeLimitAndTypeOrder()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(int, expected);
        // A real picture padded after its end marker to the wanted size.
        QByteArray bytes = encode(solid(64, 48, Qt::darkCyan), "jpeg");
        // Padding only ever grows the JPEG. For the limit + 1 row it is padded to exactly limit +
        // 1 bytes. The size-0 rows are smaller than the encoded picture, so they keep the picture
        // unchanged.
        if (size > bytes.size())
            bytes.append(QByteArray(size - bytes.size(), '\0'));
        const ProfileAvatarImportOutcome outcome = storage().importAvatar(source(name, bytes));
        if (expected < 0) {
            QVERIFY(outcome.succeeded());
            return;
        }
        QCOMPARE(storageError(outcome), std::optional<Kind>(Kind(expected)));
        // For a size refusal the error also carries the limit it enforced, which must equal the
        // default limit.
        if (Kind(expected) == Kind::fileTooLarge)
            QCOMPARE(std::get<ProfileAvatarStorageError>(*outcome.failure).maxBytes(),
                     ProfileAvatarStorage::defaultMaxFileSizeBytes);
        // A refused import must not even create the profile folder.
        QVERIFY(!QFileInfo::exists(m_profile));
    }

    void upperCaseExtensionGivesLowerCasePathsAndExactCopy()
    {
        const QByteArray bytes = encode(solid(300, 200, Qt::red), "jpeg");
        const ProfileAvatarImportResult result = importOk(source(QStringLiteral("PHOTO.JPG"), bytes));
        // The upper-case extension ".JPG" becomes ".jpg" in the stored name. The thumbnail name
        // does not depend on the source type.
        QCOMPARE(result.imageRelativePath, QStringLiteral("profile/avatar-original.jpg"));
        QCOMPARE(result.thumbnailRelativePath, QStringLiteral("profile/avatar-thumb.jpg"));
        // The original is stored byte for byte, not re-encoded.
        QCOMPARE(readFile(m_murmo + QStringLiteral("/profile/avatar-original.jpg")), bytes);
        QCOMPARE(profileEntries(), QStringList({ "avatar-original.jpg", "avatar-thumb.jpg" }));
    }

    void anotherTypeReplacesTheOldPair()
    {
        importOk(source(QStringLiteral("a.jpg"), encode(solid(300, 200, Qt::red), "jpeg")));
        const QByteArray oldThumb = readFile(m_profile + QStringLiteral("/avatar-thumb.jpg"));
        const ProfileAvatarImportResult result =
            importOk(source(QStringLiteral("b.png"), encode(solid(300, 200, Qt::blue), "png")));
        QCOMPARE(result.imageRelativePath, QStringLiteral("profile/avatar-original.png"));
        // The earlier avatar-original.jpg is gone rather than left next to the new .png. The
        // thumbnail keeps its name but is rewritten, which the next line checks by comparing
        // content.
        QCOMPARE(profileEntries(), QStringList({ "avatar-original.png", "avatar-thumb.jpg" }));
        QVERIFY(readFile(m_profile + QStringLiteral("/avatar-thumb.jpg")) != oldThumb);
    }

    void badContentLeavesTheOldAvatarWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        // A picture extension over non-picture bytes passes the type check and fails only when
        // decoded.
        QTest::newRow("text named .png") << "fake.png" << QByteArray("this is not a picture") << int(Kind::decodeFailed);
        QTest::newRow("text named .jpg") << "fake.jpg" << QByteArray("this is not a picture") << int(Kind::decodeFailed);
        // Half a photo still decodes, the rest grey; its decoder says so.
        QImage photo(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        const QByteArray jpeg = encode(photo, "jpeg");
        // Half of the encoded JPEG; each pixel gets a different colour, so the cut falls inside
        // real image data.
        QTest::newRow("half a JPEG") << "cut.jpg" << jpeg.left(jpeg.size() / 2) << int(Kind::damagedImage);
        QTest::newRow("a JPEG without its last bytes") << "cut.jpg" << jpeg.left(jpeg.size() - 200)
                                                       << int(Kind::damagedImage);
        // Picked, then gone (or never readable) before it was read.
        QTest::newRow("a file that cannot be read") << "" << QByteArray() << int(Kind::unreadableFile);
    }
    void badContentLeavesTheOldAvatarWhole()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        // First stores a good pair, so the test can check that a failed import leaves it byte for
        // byte.
        importOk(source(QStringLiteral("a.jpg"), encode(solid(300, 200, Qt::red), "jpeg")));
        const QByteArray original = readFile(m_profile + QStringLiteral("/avatar-original.jpg"));
        const QByteArray thumb = readFile(m_profile + QStringLiteral("/avatar-thumb.jpg"));
        // An empty name writes no file, so the picked path points at vanished.png, which never
        // exists.
        const QString picked = name.isEmpty() ? m_sources + QStringLiteral("/vanished.png") : source(name, bytes);
        QCOMPARE(storageError(storage().importAvatar(picked)), std::optional<Kind>(Kind(expected)));
        QCOMPARE(profileEntries(), QStringList({ "avatar-original.jpg", "avatar-thumb.jpg" }));
        QCOMPARE(readFile(m_profile + QStringLiteral("/avatar-original.jpg")), original);
        QCOMPARE(readFile(m_profile + QStringLiteral("/avatar-thumb.jpg")), thumb);
    }

    void decompressionBombIsRefusedBeforeDecoding_data()
    {
        QTest::addColumn<quint32>("width");
        QTest::addColumn<quint32>("height");
        // 60000 by 60000 is 3.6 billion pixels, and 8000 by 6000 is 48 million. Both rows expect
        // the refusal to come from the size the header declares.
        QTest::newRow("over the pixel limit") << 60000u << 60000u;
        QTest::newRow("over the whole-decode limit") << 8000u << 6000u;
    }
    void decompressionBombIsRefusedBeforeDecoding()
    {
        QFETCH(quint32, width);
        QFETCH(quint32, height);
        const QByteArray png = pngDeclaring(width, height);
        {
            // The header really claims that size.
            QBuffer buffer;
            buffer.setData(png);
            buffer.open(QIODevice::ReadOnly);
            // Confirms that the crafted PNG header reads as the declared size, so the refusal is
            // caused by that size and not by a malformed header.
            QCOMPARE(QImageReader(&buffer).size(), QSize(int(width), int(height)));
        }
        const auto outcome = storage().importAvatar(source(QStringLiteral("bomb.png"), png));
        QCOMPARE(storageError(outcome), std::optional<Kind>(Kind::decodeFailed));
    }

    void pickingTheCurrentOriginalAgainWorks()
    {
        const QByteArray bytes = encode(solid(300, 200, Qt::red), "jpeg");
        const ProfileAvatarImportResult first = importOk(source(QStringLiteral("a.jpg"), bytes));
        // Imports the stored original itself as the picked file, so source and destination are the
        // same path.
        const ProfileAvatarImportResult again = importOk(m_murmo + QLatin1Char('/') + first.imageRelativePath);
        // Re-importing the same file must give the same paths, keep the bytes unchanged, and leave
        // no extra files.
        QCOMPARE(again, first);
        QCOMPARE(readFile(m_murmo + QLatin1Char('/') + first.imageRelativePath), bytes);
        QCOMPARE(profileEntries(), QStringList({ "avatar-original.jpg", "avatar-thumb.jpg" }));
    }

    void thumbnailIsAnUprightJPEGOfAtMost96_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("bottom");

        QImage tall = solid(400, 1000, Qt::red);
        QImage stored = solid(1000, 400, Qt::red);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 150; ++x)
                stored.setPixelColor(x, y, Qt::blue);
        QImage transparent(200, 200, QImage::Format_ARGB32);
        transparent.fill(Qt::transparent);

        // 400 by 1000 scaled to fit 96 gives a height of 96 and a width of 400 × 96 / 1000 = 38.4,
        // so 38.
        QTest::newRow("tall") << encode(tall, "png") << "tall.png" << QSize(38, 96) << QColor(Qt::red)
                              << QColor(Qt::red);
        // Stored sideways with its left edge blue; orientation 6 turns it a
        // quarter clockwise, so upright the blue edge is at the top.
        QTest::newRow("EXIF orientation 6") << withExifOrientation(encode(stored, "jpeg"), 6) << "side.jpg"
                                            << QSize(38, 96) << QColor(Qt::blue) << QColor(Qt::red);
        // A fully transparent 200 by 200 image becomes 96 by 96 and must come out white at top and
        // bottom, because JPEG has no alpha.
        QTest::newRow("transparent on white") << encode(transparent, "png") << "clear.png" << QSize(96, 96)
                                              << QColor(Qt::white) << QColor(Qt::white);
        // 40 by 20 is already within 96, so it must not be enlarged.
        QTest::newRow("small stays small") << encode(solid(40, 20, Qt::red), "png") << "small.png" << QSize(40, 20)
                                           << QColor(Qt::red) << QColor(Qt::red);
    }
    void thumbnailIsAnUprightJPEGOfAtMost96()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QColor, top);
        QFETCH(QColor, bottom);
        const ProfileAvatarImportResult result = importOk(source(name, bytes));
        const QByteArray thumb = readFile(m_murmo + QLatin1Char('/') + result.thumbnailRelativePath);
        // Every JPEG starts with the FF D8 start-of-image marker, whatever the source type.
        QVERIFY(thumb.startsWith("\xFF\xD8"));
        QImage image;
        QVERIFY(image.loadFromData(thumb, "jpeg"));
        // Allows one pixel either way for rounding while scaling, such as 38.4 becoming 38 or 39.
        QVERIFY2(qAbs(image.width() - size.width()) <= 1 && qAbs(image.height() - size.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
        // JPEG compression shifts colours, so each channel may differ by less than 40.
        const auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        // Samples rows 1 and height - 2 at mid-width, just inside the edges, where the two colours
        // of the orientation row differ.
        QVERIFY(near(image.pixelColor(image.width() / 2, 1), top));
        QVERIFY(near(image.pixelColor(image.width() / 2, image.height() - 2), bottom));
    }

    void specialFilesAreRefusedWithoutHanging_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("symlink to /dev/zero") << "zero";
        QTest::newRow("folder") << "folder";
    }
    void specialFilesAreRefusedWithoutHanging()
    {
        QFETCH(QString, kind);
        const QString path = m_sources + QStringLiteral("/special.jpg");
        // Each row puts something at a .jpg path that is not a regular file: a named pipe, a link
        // to an endless device, or a directory.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QVERIFY(QDir().mkpath(path));
        const ProfileAvatarStorage store = storage();
        // Runs the import on a pool thread so that an import blocked on opening or reading the
        // special file cannot freeze the test thread. The store and path are captured by value.
        QFuture<ProfileAvatarImportOutcome> running = QtConcurrent::run([store, path] { return store.importAvatar(path); });
        // Waits up to 1000 ms while processing events; a still-running import counts as hanging.
        const bool finished = QTest::qWaitFor([&] { return running.isFinished(); }, 1000);
        if (!finished && kind == QLatin1String("fifo")) {
            // Free the reader so the test can end and report.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        // If the import hung, the test fails here, before result() could block on the unfinished
        // future.
        QVERIFY2(finished, "the import blocked on a special file");
        QCOMPARE(storageError(running.result()), std::optional<Kind>(Kind::unsupportedType));
        QVERIFY(!QFileInfo::exists(m_profile));
    }

    void privateModes()
    {
        QDir().mkpath(m_profile);
        // Qt permission flags use one hex digit each for owner, user, group and other, so 0x7755
        // gives rwx, rwx, r-x, r-x; on Unix that is 0755.
        QFile::setPermissions(m_profile, QFileDevice::Permissions(0x7755)); // 0755, as another tool may leave it
        const ProfileAvatarImportResult result =
            importOk(source(QStringLiteral("a.png"), encode(solid(300, 200, Qt::red), "png")));
        // A profile folder that already existed with wider bits must end up 0700, and both stored
        // files 0600.
        QCOMPARE(mode(m_profile), 0700);
        QCOMPARE(mode(m_murmo + QLatin1Char('/') + result.imageRelativePath), 0600);
        QCOMPARE(mode(m_murmo + QLatin1Char('/') + result.thumbnailRelativePath), 0600);
    }

    void removalTakesOnlyTheTwoFiles()
    {
        const ProfileAvatarImportResult result =
            importOk(source(QStringLiteral("a.png"), encode(solid(300, 200, Qt::red), "png")));
        // An unrelated file inside the profile folder, which removal must leave alone.
        QVERIFY(writeFile(m_profile + QStringLiteral("/notes.txt"), "keep"));
        QCOMPARE(storage().removeAvatarFiles(result.imageRelativePath, result.thumbnailRelativePath),
                 std::optional<ProfileAvatarFailure>());
        QCOMPARE(profileEntries(), QStringList({ "notes.txt" }));
        // Absent paths and files already gone are not failures.
        QCOMPARE(storage().removeAvatarFiles(std::nullopt, std::nullopt), std::optional<ProfileAvatarFailure>());
        // Removing the same pair again, after the files are gone, still reports no failure.
        QCOMPARE(storage().removeAvatarFiles(result.imageRelativePath, result.thumbnailRelativePath),
                 std::optional<ProfileAvatarFailure>());
    }

    void tamperedPathsDeleteNothingOutsideProfile_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("thumb");
        QTest::newRow("another file of the folder") << "" << "history.json" << "history.json";
        // The thumbnail path climbs through avatar-thumb.jpg and then out of the profile folder,
        // ending at the same file next to it.
        QTest::newRow("a way up") << "" << "profile/../history.json" << "profile/avatar-thumb.jpg/../../history.json";
        // The placeholder is replaced at the start of the test by the temporary folder path, which
        // makes these paths absolute.
        QTest::newRow("absolute") << "" << "@/history.json" << "@/outside/secret.txt";
        // The avatar names in the profile folder are symlinks to outside files; removal must touch
        // neither the targets nor, as checked at the end, the links themselves.
        QTest::newRow("avatar names that are links") << "links" << "profile/avatar-original.jpg"
                                                     << "profile/avatar-thumb.jpg";
        // The profile folder itself links to a folder that holds files with the avatar names, so
        // removal through "profile/..." would reach them.
        QTest::newRow("profile folder is a link") << "linked-folder" << "profile/avatar-original.jpg"
                                                  << "profile/avatar-thumb.jpg";
    }
    void tamperedPathsDeleteNothingOutsideProfile()
    {
        QFETCH(QString, setup);
        QFETCH(QString, image);
        QFETCH(QString, thumb);
        const QString history = m_murmo + QStringLiteral("/history.json");
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(history, "[]"));
        QVERIFY(writeFile(outside + QStringLiteral("/secret.txt"), "secret"));
        QVERIFY(writeFile(outside + QStringLiteral("/avatar-original.jpg"), "theirs"));
        QVERIFY(writeFile(outside + QStringLiteral("/avatar-thumb.jpg"), "theirs"));
        if (setup == QLatin1String("links")) {
            QDir().mkpath(m_profile);
            QVERIFY(QFile::link(history, m_profile + QStringLiteral("/avatar-original.jpg")));
            QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"), m_profile + QStringLiteral("/avatar-thumb.jpg")));
        } else if (setup == QLatin1String("linked-folder")) {
            QDir().mkpath(m_murmo);
            QVERIFY(QFile::link(outside, m_profile));
        }
        image.replace(QLatin1Char('@'), m_dir.path());
        thumb.replace(QLatin1Char('@'), m_dir.path());

        // The result is ignored; the test only checks what survives afterwards.
        storage().removeAvatarFiles(image, thumb);

        QCOMPARE(readFile(history), QByteArray("[]"));
        QCOMPARE(readFile(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
        QCOMPARE(readFile(outside + QStringLiteral("/avatar-original.jpg")), QByteArray("theirs"));
        QCOMPARE(readFile(outside + QStringLiteral("/avatar-thumb.jpg")), QByteArray("theirs"));
        if (setup == QLatin1String("links")) {
            QVERIFY(QFileInfo(m_profile + QStringLiteral("/avatar-original.jpg")).isSymLink());
            QVERIFY(QFileInfo(m_profile + QStringLiteral("/avatar-thumb.jpg")).isSymLink());
        }
    }

    void importRefusesALinkedProfileFolder()
    {
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QDir().mkpath(m_murmo);
        QVERIFY(QFile::link(outside, m_profile));
        const auto outcome = storage().importAvatar(source(QStringLiteral("a.png"), encode(solid(30, 20, Qt::red), "png")));
        // A linked profile folder must be refused as a file-system error, with nothing written
        // through the link.
        QVERIFY(outcome.failure && std::holds_alternative<ProfileAvatarFileSystemError>(*outcome.failure));
        QVERIFY(QDir(outside).isEmpty());
    }

    void resolveURL_data()
    {
        QTest::addColumn<std::optional<QString>>("path");
        QTest::addColumn<bool>("resolves");
        QTest::newRow("absent") << std::optional<QString>() << false;
        // A present but empty path is refused just like an absent one.
        QTest::newRow("empty") << std::optional<QString>(QString()) << false;
        QTest::newRow("leading slash") << std::optional<QString>(QStringLiteral("/profile/avatar-thumb.jpg")) << false;
        // The path leads back to an existing file, but its ".." part alone is enough to refuse it.
        QTest::newRow("way up") << std::optional<QString>(QStringLiteral("profile/../profile/avatar-thumb.jpg")) << false;
        QTest::newRow("missing file") << std::optional<QString>(QStringLiteral("profile/avatar-original.gif")) << false;
        QTest::newRow("existing thumbnail") << std::optional<QString>(QStringLiteral("profile/avatar-thumb.jpg")) << true;
    }
    void resolveURL()
    {
        QFETCH(std::optional<QString>, path);
        QFETCH(bool, resolves);
        // Imports first so that profile/avatar-thumb.jpg exists for the row that must resolve.
        importOk(source(QStringLiteral("a.png"), encode(solid(30, 20, Qt::red), "png")));
        const auto resolved = storage().resolveURL(path);
        QCOMPARE(resolved.has_value(), resolves);
        if (resolves)
            QCOMPARE(*resolved, m_murmo + QLatin1Char('/') + *path);
    }

    void loaderFollowsTheStore()
    {
        auto settings = makeStore(m_dir.path());
        // Before any avatar is set, the loader gives a null image.
        QVERIFY(ProfileAvatarImageLoader::thumbnailImage(*settings).isNull());

        const ProfileAvatarImportResult result =
            importOk(source(QStringLiteral("tall.png"), encode(solid(400, 1000, Qt::red), "png")));
        settings->setCustomAvatar(result.imageRelativePath, result.thumbnailRelativePath);
        // The tall 400 by 1000 source gives a thumbnail of height 96.
        QCOMPARE(ProfileAvatarImageLoader::thumbnailImage(*settings).height(), 96);

        // A thumbnail that is no picture gives no image, and the pair stays.
        QVERIFY(writeFile(m_murmo + QLatin1Char('/') + result.thumbnailRelativePath, "garbage"));
        // An undecodable thumbnail gives a null image but keeps the stored paths, unlike a missing
        // file below.
        QVERIFY(ProfileAvatarImageLoader::thumbnailImage(*settings).isNull());
        QVERIFY(settings->profileAvatarThumbnailRelativePath().has_value());

        // A missing file drops the pair.
        QFile::remove(m_murmo + QLatin1Char('/') + result.imageRelativePath);
        QVERIFY(ProfileAvatarImageLoader::thumbnailImage(*settings).isNull());
        QVERIFY(!settings->profileAvatarImageRelativePath().has_value());
        QVERIFY(!settings->profileAvatarThumbnailRelativePath().has_value());
    }

    void loaderRefusesAThumbnailThatIsAFIFO()
    {
        const QString fifo = m_dir.filePath(QStringLiteral("thumb.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // This runs on the test thread, so reaching the check at all shows that loading does not
        // block on opening the FIFO.
        QVERIFY(ProfileAvatarImageLoader::loadThumbnailFile(fifo).isNull());
    }
};

// Runs the tests under a QCoreApplication with no GUI application; image encoding and decoding
// here work without one.
QTEST_GUILESS_MAIN(ProfileAvatarStorageTest)
#include "tst_profileavatarstorage.moc"
