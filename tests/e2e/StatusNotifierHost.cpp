#include "StatusNotifierHost.h"

#include "StopProcess.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

namespace murmelo {

namespace {

constexpr int startTimeoutMs = 30000;
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// A menu layout node, (ia{sv}av): id, properties, children each in a variant.
struct LayoutNode {
    int id = 0;
    QVariantMap properties;
    std::vector<LayoutNode> children;
};

LayoutNode readNode(const QDBusArgument& argument) {
    LayoutNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

} // namespace

StatusNotifierHost::StatusNotifierHost(const SessionBus& bus, const QString& display)
    : m_bus(bus)
    , m_display(display)
    , m_connectionName(QStringLiteral("status-notifier-host-test")) {}

StatusNotifierHost::~StatusNotifierHost() {
    stopProcess(m_tray);
    stopProcess(m_watcher);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusConnection StatusNotifierHost::connection() const {
    return QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
}

bool StatusNotifierHost::startProcess(std::unique_ptr<QProcess>& process, const QString& program,
                                      const QStringList& arguments) {
    process = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_bus.environment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(startTimeoutMs)) {
        m_errorString = program + QStringLiteral(" does not start: ") + process->errorString();
        return false;
    }
    return true;
}

bool StatusNotifierHost::start() {
    if (!startProcess(m_watcher, QStringLiteral("status-notifier-watcher"), {}))
        return false;
    if (!m_bus.waitForName(watcherService, startTimeoutMs)) {
        m_errorString = QStringLiteral("the watcher took no name on the bus: ") +
                        QString::fromLocal8Bit(m_watcher->readAll());
        return false;
    }
    if (!startProcess(m_tray, QStringLiteral("gtk-sni-tray-standalone"),
                      {QStringLiteral("--top"), QStringLiteral("--end"), QStringLiteral("--size"),
                       QStringLiteral("32"), QStringLiteral("--color"), QStringLiteral("#dcdcdc")}))
        return false;
    // Applications choose the StatusNotifier protocol only once a host is there.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired() && m_tray->state() == QProcess::Running) {
        const std::optional<QVariant> registered = readProperty(
            watcherService, watcherPath, watcherService, QStringLiteral("IsStatusNotifierHostRegistered"));
        if (registered && registered->toBool())
            return true;
        QThread::msleep(100);
    }
    m_errorString =
        QStringLiteral("the tray registered no host: ") + QString::fromLocal8Bit(m_tray->readAll());
    return false;
}

std::vector<StatusNotifierHost::Item> StatusNotifierHost::items() const {
    const std::optional<QVariant> registered = readProperty(watcherService, watcherPath, watcherService,
                                                            QStringLiteral("RegisteredStatusNotifierItems"));
    std::vector<Item> result;
    if (!registered)
        return result;
    // Each entry is the item's bus name and object path, "<service>/<path>"; a bare name means the
    // standard path.
    for (const QString& entry : registered->toStringList()) {
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        if (slash < 0)
            result.push_back(Item{entry, QStringLiteral("/StatusNotifierItem")});
        else
            result.push_back(Item{entry.left(slash), entry.mid(slash)});
    }
    return result;
}

std::optional<QVariant> StatusNotifierHost::property(const Item& item, const QString& name) const {
    return readProperty(item.service, item.path, itemInterface, name);
}

// Plain method calls: QDBusInterface would introspect each object and keep what it learnt beyond the
// connection's end.
QDBusMessage StatusNotifierHost::call(const QString& service, const QString& path, const QString& interface,
                                      const QString& method, const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return connection().call(message, QDBus::Block, 10000);
}

std::optional<QVariant> StatusNotifierHost::readProperty(const QString& service, const QString& path,
                                                         const QString& interface,
                                                         const QString& name) const {
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

std::optional<std::vector<StatusNotifierHost::MenuEntry>> StatusNotifierHost::menu(const Item& item) const {
    const std::optional<QVariant> path = property(item, QStringLiteral("Menu"));
    if (!path)
        return std::nullopt;
    const QString menuPath = qvariant_cast<QDBusObjectPath>(*path).path();
    // A host announces that it is about to show the menu, then reads it.
    call(item.service, menuPath, menuInterface, QStringLiteral("AboutToShow"), {0});
    const QDBusMessage reply =
        call(item.service, menuPath, menuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return std::nullopt;
    const LayoutNode root = readNode(qvariant_cast<QDBusArgument>(reply.arguments().at(1)));
    std::vector<MenuEntry> entries;
    for (const LayoutNode& child : root.children) {
        MenuEntry entry;
        entry.id = child.id;
        entry.label = child.properties.value(QStringLiteral("label")).toString();
        entry.isSeparator =
            child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        entry.isEnabled = child.properties.value(QStringLiteral("enabled"), true).toBool();
        if (child.properties.value(QStringLiteral("visible"), true).toBool())
            entries.push_back(entry);
    }
    return entries;
}

bool StatusNotifierHost::click(const Item& item, int entryId) const {
    const std::optional<QVariant> path = property(item, QStringLiteral("Menu"));
    if (!path)
        return false;
    // Sent without waiting for the answer, as hosts do: "Quit" may end the program before it answers.
    QDBusMessage event = QDBusMessage::createMethodCall(
        item.service, qvariant_cast<QDBusObjectPath>(*path).path(), menuInterface, QStringLiteral("Event"));
    event << entryId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return connection().send(event);
}

} // namespace murmelo
