/*
 * Atomically sets the flag; only the call that first set it emits cancelled.
 */
#include "core/cancellation.h"

void Cancellation::cancel()
{
    if (!m_cancelled.exchange(true, std::memory_order_acq_rel))
        emit cancelled();
}
