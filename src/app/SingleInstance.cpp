#include "SingleInstance.h"

#include "Console.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

namespace murmelo {

namespace {

const QString errorDomain = QStringLiteral("SingleInstance");
const QByteArray acknowledged = QByteArrayLiteral("ok");
const QByteArray refused = QByteArrayLiteral("refused");
// Requests are one short line; anything longer is not ours.
constexpr qint64 maximumRequestLength = 64;
// A copy that has just taken the lock may not be listening yet.
constexpr int answerTimeoutMs = 5000;
constexpr int connectRetryMs = 100;

} // namespace

QString SingleInstance::defaultSocketPath() {
    // $XDG_RUNTIME_DIR, or a folder only this user may enter that Qt creates when the session has none.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("murmelo.socket"));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_lock(m_socketPath + QStringLiteral(".lock")) {
    // The lock is held for the whole run, so its age says nothing; only a dead owner makes it stale.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

Result<SingleInstance::Role> SingleInstance::claim(RemoteCommand request) {
    if (m_lock.tryLock(0))
        return listen();
    if (m_lock.error() == QLockFile::LockFailedError)
        return askRunningCopy(request);
    return Error{
        errorDomain, static_cast<int>(m_lock.error()) + 100,
        QStringLiteral("Cannot create the lock file %1").arg(m_socketPath + QStringLiteral(".lock"))};
}

Result<SingleInstance::Role> SingleInstance::listen() {
    // Holding the lock, any socket file left here belongs to a copy that was killed.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        return Error{errorDomain, static_cast<int>(m_server->serverError()) + 200,
                     QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, m_server->errorString())};
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] { serveWaitingConnections(); });
    return Role::Primary;
}

void SingleInstance::serveWaitingConnections() {
    // waitForNewConnection() below announces each connection it takes with newConnection again.
    if (m_isServingWaitingConnections)
        return;
    m_isServingWaitingConnections = true;
    // Requests that queued up while this copy was busy are all taken now, in the order they were sent:
    // left to the event loop, what the first one set off could finish between them, and a toggle sent
    // right after a stop would meet the finished work instead of the state the stop left.
    do {
        while (QLocalSocket* connection = m_server->nextPendingConnection())
            serve(connection);
    } while (m_server->waitForNewConnection(0));
    m_isServingWaitingConnections = false;
}

Result<SingleInstance::Role> SingleInstance::askRunningCopy(RemoteCommand request) {
    const Error notAnswering{errorDomain, runningCopyNotAnswering,
                             QStringLiteral("Murmelo is already running but does not answer")};
    const QDeadlineTimer deadline(answerTimeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return notAnswering;
        QThread::msleep(connectRetryMs);
    }
    socket.write(remoteCommandName(request) + '\n');
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return notAnswering;
    // The running copy answers before it acts, so this never waits for what the request starts.
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return notAnswering;
    }
    const QByteArray answer = socket.readLine(maximumRequestLength).trimmed();
    socket.disconnectFromServer();
    if (answer == refused) {
        return Error{errorDomain, runningCopyRefused,
                     QStringLiteral("Murmelo is already running but refused the request \"%1\"")
                         .arg(QString::fromLatin1(remoteCommandName(request)))};
    }
    if (answer != acknowledged)
        return notAnswering;
    return Role::AskedRunningCopy;
}

void SingleInstance::serve(QLocalSocket* connection) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    const auto readRequest = [this, connection] {
        if (!connection->canReadLine()) {
            if (connection->bytesAvailable() > maximumRequestLength) {
                Console::writeLine(QStringLiteral("⚠️ SingleInstance: Refused an overlong request"));
                connection->abort();
            }
            return;
        }
        const QByteArray request = connection->readLine(maximumRequestLength).trimmed();
        const std::optional<RemoteCommand> command = remoteCommandNamed(request);
        if (!command) {
            // Whatever sent it is no copy of ours; the log shows only harmless characters of it.
            QByteArray shown = request.left(32);
            for (char& byte : shown) {
                if (byte < 0x20 || byte > 0x7e)
                    byte = '?';
            }
            Console::writeLine(QStringLiteral("⚠️ SingleInstance: Refused the unknown request \"%1\"")
                                   .arg(QString::fromLatin1(shown)));
        }
        connection->write((command ? acknowledged : refused) + '\n');
        connection->flush();
        connection->disconnectFromServer();
        if (command)
            emit commandReceived(*command);
    };
    connect(connection, &QLocalSocket::readyRead, this, readRequest);
    // A request already waiting in the socket is read now (readyRead comes with it), not in a later
    // turn of the event loop.
    connection->waitForReadyRead(0);
}

} // namespace murmelo
