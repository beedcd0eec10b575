#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <memory>

namespace murmelo {

// A private D-Bus session bus (dbus-daemon) for one test, so that the services a test starts on it
// (notification daemons, StatusNotifier hosts, portals) and the application it runs meet each other and
// nothing of the machine's own session.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();

    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Starts the daemon; false with errorString() when it does not come up.
    bool start();
    // The value for DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    QString errorString() const { return m_errorString; }

    // The given environment with this bus as the session bus.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Waits until a client owns the well-known name on the bus.
    bool waitForName(const QString& name, int timeoutMs = 15000) const;
    // Runs dbus-send against the bus and returns what it printed (--print-reply).
    QByteArray call(const QStringList& dbusSendArguments, int timeoutMs = 10000) const;

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_errorString;
};

} // namespace murmelo
