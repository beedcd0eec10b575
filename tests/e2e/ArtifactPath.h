#pragma once

#include <QDir>
#include <QString>

namespace murmelo {

// Where an end-to-end test leaves what a failure is read from afterwards (screenshots, recordings,
// logs): a folder of the build tree that outlives the test's temporary ones.
inline QString artifactPath(const QString& name) {
    const QString folder =
        QDir(qEnvironmentVariable("MURMELO_BUILD_DIR")).filePath(QStringLiteral("e2e-artifacts"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(name);
}

} // namespace murmelo
