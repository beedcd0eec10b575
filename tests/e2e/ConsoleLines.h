#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace murmelo {

// The console lines a running program has written so far.
class ConsoleLines {
public:
    explicit ConsoleLines(QProcess& process)
        : m_process(process) {}

    const QStringList& lines() {
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
        return m_lines;
    }

    int count(const QString& line) { return int(lines().count(line)); }

    std::optional<QString> startingWith(const QString& prefix) {
        for (const QString& line : lines()) {
            if (line.startsWith(prefix))
                return line;
        }
        return std::nullopt;
    }

private:
    QProcess& m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

} // namespace murmelo
