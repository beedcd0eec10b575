// How long a command takes from a key binding's point of view: "murmelo --stop" run against a running
// copy, from the start of the process to its end. The running copy and the commands use Qt's offscreen
// platform and no sound server, so the figure is the program's own start and the socket's round trip.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murmelo;

namespace {

constexpr int runs = 20;

int fail(const QString& why) {
    std::fprintf(stderr, "bench_command: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    bench::Report report;

    QTemporaryDir home;
    const QDir folder(home.path());
    folder.mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/murmelo-bench"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("murmelo"));

    QProcess running;
    running.setProcessEnvironment(environment);
    running.start(program, {});
    if (!running.waitForStarted(10000))
        return fail(QStringLiteral("the running copy does not start"));
    const QString socket = folder.filePath(QStringLiteral("runtime/murmelo.socket"));
    const QDeadlineTimer deadline(30000);
    while (!QFile::exists(socket) && !deadline.hasExpired())
        QThread::msleep(20);

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QProcess command;
        command.setProcessEnvironment(environment);
        const auto start = bench::Clock::now();
        command.start(program, {QStringLiteral("--stop")});
        if (!command.waitForFinished(30000) || command.exitCode() != 0)
            return fail(QStringLiteral("murmelo --stop failed: ") +
                        QString::fromLocal8Bit(command.readAllStandardError()));
        times.push_back(bench::milliseconds(bench::Clock::now() - start));
    }
    running.kill();
    running.waitForFinished(10000);

    report.add("command_round_trip_ms", bench::median(times), 1);
    report.add("command_round_trip_max_ms", *std::max_element(times.begin(), times.end()), 1);
    return 0;
}
