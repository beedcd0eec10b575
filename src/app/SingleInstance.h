#pragma once

#include "Error.h"
#include "RemoteCommand.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace murmelo {

// Keeps the application to one running copy per user: two copies would record into the same file.
// The first copy holds a lock file and listens on a local socket beside it, both reachable only by the
// same user; a later copy finds the lock held and hands the running copy its request through the
// socket: one short line naming a command, which the running copy acknowledges with "ok" before it
// acts, or refuses with "refused" when it does not know it. A lock or socket left behind by a copy
// that was killed does not count.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,          // this copy runs the application
        AskedRunningCopy, // another copy runs and has taken the request
    };

    // The error codes of claim() when a copy holds the lock but does not take the request: starting
    // anyway would let two copies record at once.
    static constexpr int runningCopyNotAnswering = 1;
    static constexpr int runningCopyRefused = 2;

    // The per-user socket, in the session's runtime folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running copy, or hands the running copy the request.
    Result<Role> claim(RemoteCommand request = RemoteCommand::Open);

signals:
    // A later copy handed over its request; it has been acknowledged already.
    void commandReceived(murmelo::RemoteCommand command);

private:
    Result<Role> listen();
    Result<Role> askRunningCopy(RemoteCommand request);
    void serveWaitingConnections();
    void serve(QLocalSocket* connection);

    QString m_socketPath;
    QLockFile m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_isServingWaitingConnections = false;
};

} // namespace murmelo
