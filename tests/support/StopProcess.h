#pragma once

#include <QProcess>
#include <memory>

namespace murmelo {

// Ends a helper program the test started (a server, a tray, a daemon): politely first, then for sure,
// so that none outlives the test; the process object is gone afterwards.
inline void stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace murmelo
