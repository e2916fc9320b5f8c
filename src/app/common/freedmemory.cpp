#include "common/freedmemory.h"

#include <cstdlib> // defines __GLIBC__ when the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void FreedMemory::returnToSystem()
{
#if defined(__GLIBC__)
    // Every arena, and the free pages inside them, not only the heap's top.
    malloc_trim(0);
#endif
}
