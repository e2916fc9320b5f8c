// Writes the preferences file in a tight loop until it is killed. Each round
// gives every key the round's number (as a text, an integer, a double and a
// boolean, plus one large text so that saves take a while), one key at a time
// on odd rounds and all keys in one save on even rounds, and prints
// "round N" once the round is saved.
#include "settings/jsonpreferencesbackend.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    JsonPreferencesBackend backend(QString::fromLocal8Bit(argv[1]));
    const QByteArray padding(256 * 1024, 'p');
    for (qint64 round = 1;; ++round) {
        const bool grouped = round % 2 == 0;
        if (grouped)
            backend.beginUpdates();
        backend.setValue("murmo.text", PreferenceValue::text(QString::number(round)));
        backend.setValue("murmo.integer", PreferenceValue::integer(round));
        backend.setValue("murmo.double", PreferenceValue::real(round + 0.5));
        backend.setValue("murmo.boolean", PreferenceValue::boolean(round % 2 == 1));
        backend.setValue("murmo.large", PreferenceValue::text(QString::number(round) + QLatin1Char(':') + padding));
        if (grouped)
            backend.endUpdates();
        std::printf("round %lld\n", static_cast<long long>(round));
        std::fflush(stdout);
    }
}
