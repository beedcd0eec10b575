#pragma once

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

namespace murmelo {

// A StatusNotifier tray as KDE, Xfce, Cinnamon or GNOME's AppIndicator extension run it: a watcher
// (status-notifier-watcher) on a private session bus and a host that shows the items
// (gtk-sni-tray-standalone, a bar along the top of the X display). What a host reads of an item and
// sends to it goes over D-Bus, so the test reads and sends the same: the item's properties and its
// menu (the dbusmenu protocol).
class StatusNotifierHost {
public:
    struct Item {
        QString service;
        QString path;
    };
    // An entry of an item's menu: its label, or empty for a separator.
    struct MenuEntry {
        int id = 0;
        QString label;
        bool isSeparator = false;
        bool isEnabled = true;
    };

    StatusNotifierHost(const SessionBus& bus, const QString& display);
    ~StatusNotifierHost();

    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

    // Starts the watcher, then the tray, and returns once the tray is registered as a host.
    bool start();
    QString errorString() const { return m_errorString; }

    // The items registered with the watcher.
    std::vector<Item> items() const;
    std::optional<QVariant> property(const Item& item, const QString& name) const;
    // The top level of the item's menu, in order.
    std::optional<std::vector<MenuEntry>> menu(const Item& item) const;
    // What a host sends when the user picks the entry; true once it is on its way.
    bool click(const Item& item, int entryId) const;

private:
    QDBusConnection connection() const;
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments) const;
    std::optional<QVariant> readProperty(const QString& service, const QString& path,
                                         const QString& interface, const QString& name) const;
    bool startProcess(std::unique_ptr<QProcess>& process, const QString& program,
                      const QStringList& arguments);

    const SessionBus& m_bus;
    QString m_display;
    QString m_connectionName;
    std::unique_ptr<QProcess> m_watcher;
    std::unique_ptr<QProcess> m_tray;
    QString m_errorString;
};

} // namespace murmelo
