// Loaded into a reference parec by bench_idle_app (LD_PRELOAD): holds
// MURMO_BENCH_RESIDENT_KIB of touched memory for the process's life, so that
// parec is as resident as the app it stands beside. On a virtual machine
// whose hypervisor rebuilds an address space's page tables when a process
// wakes after a long sleep, a wakeup costs in proportion to the pages the
// process has resident, whatever the thread then does.
#include <cstdlib>

namespace {

void *volatile held = nullptr;

__attribute__((constructor)) void holdResidentMemory()
{
    const char *kib = std::getenv("MURMO_BENCH_RESIDENT_KIB");
    const long long bytes = kib ? std::atoll(kib) * 1024 : 0;
    if (bytes <= 0)
        return;
    auto *memory = static_cast<volatile char *>(std::malloc(size_t(bytes)));
    if (!memory)
        return;
    for (long long at = 0; at < bytes; at += 4096)
        memory[at] = 1;
    held = const_cast<char *>(memory);
}

} // namespace
