#pragma once

// How much work Qt's painting hands to its global thread pool. Qt converts,
// smoothly scales and blends large images there, split into pieces, one
// pool job a piece: every job wakes a pool thread and makes the painting
// thread wait for it. A benchmark that links pooljobs.cpp counts them.

namespace BenchPool {

// Jobs started on any QThreadPool with a plain function (what Qt's own
// image code does; QtConcurrent and our workers start runnables and are
// not counted) since the process began.
long functionJobs();

} // namespace BenchPool
