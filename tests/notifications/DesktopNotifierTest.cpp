// Notifications as a desktop's notification daemon receives them: dunst on a private session bus.
#include "DesktopNotifier.h"

#include "ConsoleCapture.h"
#include "DesktopSession.h"
#include "NotificationDaemon.h"
#include "SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

using namespace murmelo;

class DesktopNotifierTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("test")));
        QVERIFY(m_connection->isConnected());
    }

    void cleanup() { m_daemon.stop(); }

    void eachNotificationReplacesTheOneBefore() {
        QVERIFY2(m_daemon.start(m_bus, m_desktop.display()), qPrintable(m_daemon.errorString()));
        DesktopNotifier notifier(*m_connection);
        ConsoleCapture console;
        // The second comes while the first call is still under way; the third after it was shown.
        notifier.notify(QStringLiteral("First"), QStringLiteral("one"));
        notifier.notify(QStringLiteral("Second"), QStringLiteral("two"));
        QTRY_COMPARE_WITH_TIMEOUT(m_daemon.displayedCount(), 1, 10000);
        QTest::qWait(200);
        notifier.notify(QStringLiteral("Third"), QStringLiteral("three & <more>"));
        QTest::qWait(500);
        QCOMPARE(m_daemon.displayedCount(), 1);

        const std::vector<NotificationDaemon::Notice> shown = m_daemon.shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown.front().appName, QStringLiteral("Murmelo"));
        QCOMPARE(shown.front().summary, QStringLiteral("Third"));
        QCOMPARE(shown.front().body, QStringLiteral("three & <more>"));
        QCOMPARE(console.lines(), QStringList());
    }

    void withoutAServiceOneLineAndNothingElse_data() {
        QTest::addColumn<bool>("busConnected");
        QTest::addColumn<QString>("line");
        // The bus may try to start a daemon it has a service file for, which fails without a display:
        // the reason in parentheses is the bus's.
        QTest::newRow("a bus without a notification daemon")
            << true
            << QStringLiteral(
                   "⚠️ Notifications: No notification service, none shown (org.freedesktop.DBus.Error.");
        QTest::newRow("no bus") << false
                                << QStringLiteral(
                                       "⚠️ Notifications: No notification service, none shown (no "
                                       "session bus)");
    }

    void withoutAServiceOneLineAndNothingElse() {
        QFETCH(bool, busConnected);
        QFETCH(QString, line);
        const QDBusConnection bus =
            busConnected
                ? *m_connection
                : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/murmelo-test"),
                                                QStringLiteral("nowhere"));
        DesktopNotifier notifier(bus);
        ConsoleCapture console;
        for (int notification = 0; notification < 3; ++notification) {
            notifier.notify(QStringLiteral("Summary"), QStringLiteral("body"));
            QTest::qWait(300);
        }
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.front().startsWith(line), qPrintable(lines.front()));
    }

private:
    DesktopSession m_desktop;
    SessionBus m_bus;
    std::unique_ptr<QDBusConnection> m_connection;
    NotificationDaemon m_daemon;
};

QTEST_GUILESS_MAIN(DesktopNotifierTest)

#include "DesktopNotifierTest.moc"
