#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace murmelo {

class SessionBus;

// dunst, a real notification daemon, on a test's private session bus and X display; dunstctl reads back
// what it showed.
class NotificationDaemon {
public:
    struct Notice {
        int id = 0;
        QString appName;
        QString summary;
        QString body;
        // When it came, in the daemon's clock.
        qint64 timestamp = 0;
    };

    NotificationDaemon();
    ~NotificationDaemon();

    NotificationDaemon(const NotificationDaemon&) = delete;
    NotificationDaemon& operator=(const NotificationDaemon&) = delete;

    // Starts dunst with its default settings and waits until it owns the notification service's name;
    // false with errorString() when it does not.
    bool start(const SessionBus& bus, const QString& display);
    void stop();
    QString errorString() const { return m_errorString; }

    // How many notifications are on screen now.
    int displayedCount() const;
    // Every notification shown and not replaced since the start, in the order they came: closes those
    // still on screen, since dunst keeps in its history only what was closed.
    std::vector<Notice> shown() const;

private:
    QByteArray dunstctl(const QStringList& arguments) const;

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_daemon;
    QString m_errorString;
};

} // namespace murmelo
