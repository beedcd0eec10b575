#include "NotificationDaemon.h"

#include "SessionBus.h"
#include "StopProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace murmelo {

NotificationDaemon::NotificationDaemon() = default;

NotificationDaemon::~NotificationDaemon() {
    stop();
}

bool NotificationDaemon::start(const SessionBus& bus, const QString& display) {
    // A home of its own, so that no dunstrc of the machine's user changes what it does.
    m_environment = bus.environment();
    m_environment.insert(QStringLiteral("DISPLAY"), display);
    m_environment.insert(QStringLiteral("HOME"), m_home.path());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(m_environment);
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    m_daemon->start(QStringLiteral("dunst"), {});
    if (!m_daemon->waitForStarted(15000)) {
        m_errorString = QStringLiteral("dunst does not start: ") + m_daemon->errorString();
        return false;
    }
    if (!bus.waitForName(QStringLiteral("org.freedesktop.Notifications"))) {
        m_errorString = QStringLiteral("dunst does not take the notification service: ") +
                        QString::fromLocal8Bit(m_daemon->readAll().right(2000));
        return false;
    }
    return true;
}

void NotificationDaemon::stop() {
    stopProcess(m_daemon);
}

int NotificationDaemon::displayedCount() const {
    return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt();
}

std::vector<NotificationDaemon::Notice> NotificationDaemon::shown() const {
    dunstctl({QStringLiteral("close-all")});
    // "dunstctl history": {"type": "aa{sv}", "data": [[{"summary": {"type": "s", "data": "..."}, ...}]]}
    const QJsonArray entries = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}))
                                   .object()
                                   .value(QStringLiteral("data"))
                                   .toArray()
                                   .at(0)
                                   .toArray();
    std::vector<Notice> notices;
    for (const QJsonValue& entry : entries) {
        const QJsonObject fields = entry.toObject();
        const auto field = [&](const char* name) {
            return fields.value(QLatin1String(name)).toObject().value(QStringLiteral("data"));
        };
        notices.push_back(Notice{field("id").toInt(), field("appname").toString(),
                                 field("summary").toString(), field("body").toString(),
                                 field("timestamp").toVariant().toLongLong()});
    }
    // Ids say nothing of the order: one that replaces a notification already closed keeps its id.
    std::stable_sort(notices.begin(), notices.end(),
                     [](const Notice& a, const Notice& b) { return a.timestamp < b.timestamp; });
    return notices;
}

QByteArray NotificationDaemon::dunstctl(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral("dunstctl"), arguments);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return process.readAllStandardOutput();
}

} // namespace murmelo
