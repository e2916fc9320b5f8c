#pragma once

// Test mains that end the process as soon as the results are written.
//
// Qt 6.4's PulseAudio backend closes its server connection from a static
// destructor at process exit while its own mainloop thread still runs; about
// one exit in a hundred then crashes inside libpulse (SIGSEGV or abort), after
// every test has passed. A bare QAudioSource program started and stopped
// against the same server shows it too. Tests that talk to a real sound
// server use these mains: the test object and the application object are
// destroyed as usual, only the library's static teardown is skipped.

#include <QTest>

#include <cstdio>
#include <cstdlib>

#define MURMO_QUICK_EXIT_TEST_MAIN_WRAPPER(TestObject, ...)                                                  \
    static int murmoRunTestObject(int argc, char *argv[])                                                     \
    {                                                                                                         \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                    \
        __VA_ARGS__                                                                                           \
        TestObject tc;                                                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                                 \
    }                                                                                                         \
    int main(int argc, char *argv[])                                                                          \
    {                                                                                                         \
        const int status = murmoRunTestObject(argc, argv);                                                    \
        std::fflush(nullptr);                                                                                 \
        std::_Exit(status);                                                                                   \
    }

// As QTEST_MAIN / QTEST_GUILESS_MAIN.
#define MURMO_QUICK_EXIT_TEST_MAIN(TestObject) MURMO_QUICK_EXIT_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define MURMO_QUICK_EXIT_TEST_GUILESS_MAIN(TestObject)                                                       \
    MURMO_QUICK_EXIT_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
