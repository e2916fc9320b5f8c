#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

// One Murmo per user and display. The running one listens on a local socket
// in the user's private runtime folder; a second start only asks it to open
// the Studio and ends. A socket left behind by a Murmo that crashed is taken
// over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `socketPath` defaults to the user's runtime folder, named after the display.
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultSocketPath();
    QString socketPath() const { return m_path; }

    // Whether another Murmo answered and was asked to open its Studio.
    bool askRunningInstanceToOpenStudio(int timeoutMs = 1000);
    // Becomes the running one: `openStudio` runs for every later start.
    bool listen(std::function<void()> openStudio);

private:
    QString m_path;
    QLocalServer *m_server = nullptr;
};
