#pragma once

// Memory the program has freed is kept by the C library for its next
// allocations, in the main heap and in an arena per thread that allocated;
// after a window full of images and a long history's search index is gone,
// that is tens of megabytes the system cannot have back. This hands the
// free pages back. It costs a few milliseconds: call it once a large amount
// has been freed, not on every change.
namespace FreedMemory {

void returnToSystem();

} // namespace FreedMemory
