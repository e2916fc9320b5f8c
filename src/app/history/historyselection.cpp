/*
 * Stores the selected entry id, signalling only when it changes.
 */
#include "history/historyselection.h"

void HistorySelection::setSelectedEntryID(const QUuid &id)
{
    if (id == m_selectedEntryID)
        return;
    m_selectedEntryID = id;
    emit selectedEntryIDChanged(id);
}
