// The application a dictation is pasted into, for bench_release_to_text: one
// Qt line edit in a window of its own process. On standard output it says
// "ready" once its window is active, then "<ns> <text>" every time its text
// changes (the monotonic clock in nanoseconds, taken as the change is
// announced, and the new text), and "cleared" after a "clear" line on
// standard input has emptied it. "activate" on standard input brings the
// window back to the front.

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace {

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Murmo benchmark field"));
    field.setGeometry(200, 400, 600, 40);
    QObject::connect(&field, &QLineEdit::textChanged, &field, [](const QString &text) {
        const long long at = nowNs();
        std::printf("%lld %s\n", at, text.toUtf8().constData());
        std::fflush(stdout);
    });

    // Says "ready" once the window has the focus, and again after each "activate".
    bool announce = true;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &field, [&] {
        if (!announce || !field.isActiveWindow())
            return;
        announce = false;
        field.setFocus();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    poll.start();

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &field, [&] {
        char chunk[256];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            app.quit();
            return;
        }
        input.append(chunk, n);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "clear") {
                field.blockSignals(true);
                field.clear();
                field.blockSignals(false);
                std::printf("cleared\n");
                std::fflush(stdout);
            } else if (command == "activate") {
                field.activateWindow();
                field.raise();
                announce = true;
            }
        }
    });

    field.show();
    field.activateWindow();
    return app.exec();
}
