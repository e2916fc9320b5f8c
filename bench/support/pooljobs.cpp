#include "pooljobs.h"

#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {
std::atomic<long> jobs{0};
}

// Qt's libraries bind their own calls within a library directly, but
// QtGui reaches QThreadPool (in QtCore) through the dynamic linker, which
// finds this definition in the executable first. It counts and hands the
// job on to QtCore's.
void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Start = void (*)(QThreadPool *, std::function<void()>, int);
    static const Start qtStart
        = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi"));
    if (!qtStart) {
        std::fprintf(stderr, "QThreadPool::start not found in QtCore\n");
        std::abort();
    }
    jobs.fetch_add(1, std::memory_order_relaxed);
    qtStart(this, std::move(functionToRun), priority);
}

namespace BenchPool {

long functionJobs()
{
    return jobs.load(std::memory_order_relaxed);
}

} // namespace BenchPool
