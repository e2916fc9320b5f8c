#include <cstdio>
#include <cstdlib>

#include "shell/murmoapp.h"

int main(int argc, char *argv[])
{
    const int status = runMurmo(argc, argv);
    // Qt 6.4's PulseAudio backend closes its server connection from a static
    // destructor while its own mainloop thread still runs, and now and then
    // crashes or aborts inside libpulse at that point. Everything of ours has
    // ended cleanly by now, so the process leaves without the libraries'
    // static teardown.
    std::fflush(nullptr);
    std::_Exit(status);
}
