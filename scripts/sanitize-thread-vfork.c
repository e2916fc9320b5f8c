/*
 * Preloaded into every program of `bash scripts/sanitize thread`.
 *
 * Qt 6.4 starts each child process (QProcess) with clone(CLONE_VM |
 * CLONE_VFORK): the child runs on its parent's memory until it execs. The
 * thread sanitizer's clone() hook runs its fork bookkeeping in that child,
 * and because the parent has more than one thread it switches the child's
 * checking off for good: with the memory shared, it switches off the
 * parent's calling thread instead. From then on nothing that thread does is
 * checked or orders anything, and what it wrote before is no longer ordered
 * by what it does next: a thread that had started a child could race
 * unseen, and the first use on another thread of what it had built was
 * reported as a race. Without CLONE_VM and CLONE_VFORK the child gets a
 * copy of the memory and the parent's state stays whole; a vfork child only
 * execs or exits, so it works the same on a copy.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*clone_fn)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    static clone_fn next;
    if (!next)
        next = (clone_fn)dlsym(RTLD_NEXT, "clone");
    va_list rest;
    va_start(rest, arg);
    pid_t *parent_tid = va_arg(rest, pid_t *);
    void *tls = va_arg(rest, void *);
    pid_t *child_tid = va_arg(rest, pid_t *);
    va_end(rest);
    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
