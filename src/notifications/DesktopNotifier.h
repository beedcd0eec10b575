#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

namespace murmelo {

// Desktop notifications through the freedesktop notification service on the session bus. Each one
// replaces the one shown before, so that they never pile up. Where the bus or the service is missing,
// one console line says so and nothing is shown. Calls never wait for the service. Main thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Talks to the service on the given bus (tests).
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    void notify(const QString& summary, const QString& body);

private:
    struct Notification {
        QString summary;
        QString body;
    };

    void send(const Notification& notification);
    void reportUnavailable(const QString& why);

    QDBusConnection m_bus;
    // The service's id of the notification shown last: the next one replaces it.
    quint32 m_shownId = 0;
    // One call at a time, so that the next knows which id to replace; the newest waiting one follows.
    bool m_isSending = false;
    std::optional<Notification> m_waiting;
    bool m_hasReportedUnavailable = false;
};

} // namespace murmelo
