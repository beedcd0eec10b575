#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace murmelo {

// Points $XDG_DATA_HOME and $XDG_DATA_DIRS at empty temporary folders for the life of the object, so
// that a speech model in the developer's own data folder, or one installed system-wide, never takes the
// place of the model a test puts beside the program, nor fills in for one a test leaves out.
class IsolatedDataFolders {
public:
    IsolatedDataFolders() {
        const QDir root(m_root.path());
        root.mkpath(QStringLiteral("data-home"));
        root.mkpath(QStringLiteral("data-dirs"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("data-home"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath(QStringLiteral("data-dirs"))));
    }

private:
    QTemporaryDir m_root;
};

} // namespace murmelo
