#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace murmelo {

// A small file system of its own (tmpfs) on a temporary folder, for a disk that fills up and a folder
// that cannot be written, as users meet them. Mounting needs root; isMounted() tells whether it
// worked, so that a test can skip where it cannot.
class TmpfsFolder {
public:
    explicit TmpfsFolder(qint64 bytes) {
        m_isMounted =
            m_folder.isValid() &&
            run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=%1,mode=700").arg(bytes), QStringLiteral("tmpfs"), m_folder.path()});
    }
    ~TmpfsFolder() {
        if (m_isMounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder.path()});
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    bool isMounted() const { return m_isMounted; }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString& name) const { return QDir(m_folder.path()).filePath(name); }

    // Takes every byte still free with a file of its own; true once a write met a full disk.
    bool fill() const {
        const int file = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                                O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (file < 0)
            return false;
        const std::vector<char> block(4096, 'x');
        bool full = false;
        for (;;) {
            const ssize_t written = ::write(file, block.data(), block.size());
            if (written <= 0) {
                full = written < 0 && errno == ENOSPC;
                break;
            }
        }
        ::close(file);
        return full;
    }
    // What is there stays readable; nothing can be created or changed any more.
    bool makeReadOnly() const {
        return run({QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder.path()});
    }

private:
    static bool run(const QStringList& mountArguments) {
        QProcess mount;
        mount.start(QStringLiteral("mount"), mountArguments);
        return mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit &&
               mount.exitCode() == 0;
    }

    QTemporaryDir m_folder;
    bool m_isMounted = false;
};

} // namespace murmelo
