// The murmo program with its global key's watch held back at a gate the test
// opens: the first argument names a FIFO, and the watch begins once a byte
// can be read from it (see GatedKeyEventSource). Everything else is the
// program as shipped, which has no such gate.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/globalhotkeymanager.h"
#include "platform/platformfactory.h"
#include "shell/murmoapp.h"
#include "gatedkeyeventsource.h"

int main(int argc, char *argv[])
{
    if (argc < 2 || std::strlen(argv[1]) == 0) {
        std::fprintf(stderr, "usage: %s <gate FIFO> [Qt arguments]\n", argv[0]);
        return 2;
    }
    const QByteArray gate(argv[1]);
    // The gate is no argument of the program's.
    argv[1] = argv[0];
    const int status = runMurmo(argc - 1, argv + 1, [gate] {
        return std::unique_ptr<KeyEventSource>(
            std::make_unique<GatedKeyEventSource>(PlatformFactory::createKeyEventSource(), gate));
    });
    // As the program itself leaves (src/main.cpp).
    std::fflush(nullptr);
    std::_Exit(status);
}
