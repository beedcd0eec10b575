// Claims the single-instance lock on the socket given as the first argument, with the request named by
// the second (default "open"), and reports on standard output what happened: "primary", then
// "command <name>" for each request taken; or "asked"; or "error <description>".
#include "SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

using namespace murmelo;

namespace {
void report(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const std::optional<RemoteCommand> request =
        argc == 3 ? remoteCommandNamed(argv[2]) : std::optional(RemoteCommand::Open);
    if (argc < 2 || argc > 3 || !request) {
        report("usage: single_instance_probe <socket path> [open|toggle|start|stop|quit]");
        return 2;
    }
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    QObject::connect(&instance, &SingleInstance::commandReceived,
                     [](RemoteCommand command) { report("command " + remoteCommandName(command)); });
    const Result<SingleInstance::Role> role = instance.claim(*request);
    if (!role) {
        report("error " + role.error().description.toUtf8());
        return 1;
    }
    if (role.value() == SingleInstance::Role::AskedRunningCopy) {
        report("asked");
        return 0;
    }
    report("primary");
    return QCoreApplication::exec();
}
