#pragma once

#include <QObject>
#include <QUuid>

// The history entry the user has selected in the Studio: the History page
// sets it, the Templates page reads it. The Studio window owns the one
// instance for as long as the process runs, so the selection survives a visit
// to another page. A null id means nothing is selected.
class HistorySelection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid selectedEntryID READ selectedEntryID WRITE setSelectedEntryID NOTIFY selectedEntryIDChanged)

public:
    using QObject::QObject;

    QUuid selectedEntryID() const { return m_selectedEntryID; }
    // Emits only when the id changes.
    void setSelectedEntryID(const QUuid &id);

signals:
    void selectedEntryIDChanged(const QUuid &id);

private:
    QUuid m_selectedEntryID;
};
