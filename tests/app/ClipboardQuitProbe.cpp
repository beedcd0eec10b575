// Runs the application on the X display of its environment, puts the text of its first argument on the
// clipboard the way a finished transcription does, writes "copied", and when a line arrives on its
// standard input chooses "Quit" from the tray menu. With --without-hand-over it ends at once instead,
// without a word to the clipboard manager, as the application used to: the test's control.
#include "Clipboard.h"
#include "MurmeloAppApp.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMenu>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace murmelo;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    MurmeloAppApp app;
    Clipboard::setText(arguments.at(1));
    const QDeadlineTimer deadline(10000);
    while (!QGuiApplication::clipboard()->ownsClipboard() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::puts(QGuiApplication::clipboard()->ownsClipboard() ? "copied" : "error the clipboard was not taken");
    std::fflush(stdout);
    // Serving the clipboard meanwhile, so that the test can read it from the running program.
    QEventLoop waiting;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &waiting, &QEventLoop::quit);
    waiting.exec();

    if (arguments.contains(QStringLiteral("--without-hand-over")))
        std::_Exit(EXIT_SUCCESS);
    for (QAction* action : app.menuBarManager().menu()->actions()) {
        if (action->text() == QStringLiteral("Quit"))
            action->trigger();
    }
    std::puts("error Quit returned");
    return 1;
}
