#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmo"));
    QApplication::setOrganizationName(QStringLiteral("Murmo"));
    QApplication::setQuitOnLastWindowClosed(false);
    QTextStream(stderr) << "Murmo: the dictation controller is not wired into the shell yet.\n";
    return 0;
}
