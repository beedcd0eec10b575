#include "SessionBus.h"

#include "StopProcess.h"

#include <QDeadlineTimer>
#include <QThread>

namespace murmelo {

namespace {

constexpr int startTimeoutMs = 15000;

} // namespace

SessionBus::SessionBus() = default;

SessionBus::~SessionBus() {
    stopProcess(m_daemon);
}

bool SessionBus::start() {
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    // --print-address writes the address once the bus accepts connections; --nofork keeps the daemon
    // our child, so that it ends with the test.
    m_daemon->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(startTimeoutMs)) {
        m_errorString = QStringLiteral("dbus-daemon does not start: ") + m_daemon->errorString();
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_daemon->canReadLine() && !deadline.hasExpired() && m_daemon->state() == QProcess::Running)
        m_daemon->waitForReadyRead(100);
    if (!m_daemon->canReadLine()) {
        m_errorString = QStringLiteral("dbus-daemon gave no address: ") +
                        QString::fromLocal8Bit(m_daemon->readAllStandardError().right(2000));
        return false;
    }
    m_address = QString::fromLatin1(m_daemon->readLine().trimmed());
    return true;
}

QProcessEnvironment SessionBus::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return base;
}

QByteArray SessionBus::call(const QStringList& dbusSendArguments, int timeoutMs) const {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("dbus-send"),
                  QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")} +
                      dbusSendArguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

bool SessionBus::waitForName(const QString& name, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray reply =
            call({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
        if (reply.contains("boolean true"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace murmelo
