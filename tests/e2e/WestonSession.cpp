#include "WestonSession.h"

#include "StopProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace murmelo {

namespace {

constexpr int startTimeoutMs = 30000;
const QString socketName = QStringLiteral("wayland-test");

} // namespace

WestonSession::WestonSession() = default;

WestonSession::~WestonSession() {
    stopProcess(m_weston);
}

bool WestonSession::start() {
    if (!m_x.start()) {
        m_errorString = m_x.errorString();
        return false;
    }
    // Wayland sockets live in the runtime folder, which must be the user's alone.
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_socket = QDir(m_runtime.path()).filePath(socketName);

    m_weston = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_x.display());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_weston->setProcessEnvironment(environment);
    m_weston->setProcessChannelMode(QProcess::MergedChannels);
    m_weston->setStandardOutputFile(QDir(m_runtime.path()).filePath(QStringLiteral("weston.log")));
    // The x11 backend gives weston a seat (keyboard and pointer), without which no client can own the
    // clipboard; pixman needs no GPU.
    const QRect screen = m_x.screenGeometry();
    m_weston->start(QStringLiteral("weston"),
                    {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                     QStringLiteral("--socket=") + socketName,
                     QStringLiteral("--width=%1").arg(screen.width()),
                     QStringLiteral("--height=%1").arg(screen.height()), QStringLiteral("--no-config")});
    if (!m_weston->waitForStarted(startTimeoutMs)) {
        m_errorString = QStringLiteral("weston does not start: ") + m_weston->errorString();
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!(QFileInfo::exists(m_socket) && westonWindow())) {
        if (deadline.hasExpired() || m_weston->state() != QProcess::Running) {
            m_errorString = QStringLiteral("weston opened no socket: ") + log().right(3000);
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

QProcessEnvironment WestonSession::clientEnvironment() const {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("DISPLAY"), QString());
    return environment;
}

std::optional<DesktopSession::Window> WestonSession::westonWindow() const {
    for (const DesktopSession::Window& window : m_x.windows()) {
        if (window.windowClass == QLatin1String("Weston Compositor"))
            return window;
    }
    return std::nullopt;
}

void WestonSession::pressKey(const QString& key) const {
    // Without --sync: xdotool would wait for a focus change that never comes when weston has the focus
    // already.
    QStringList arguments;
    if (const std::optional<DesktopSession::Window> window = westonWindow())
        arguments << QStringLiteral("windowfocus") << window->id;
    m_x.run(QStringLiteral("xdotool"), arguments << QStringLiteral("key") << key);
}

QProcessEnvironment WestonSession::toolEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

QString WestonSession::clipboardText() const {
    QProcess paste;
    paste.setProcessEnvironment(toolEnvironment());
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    if (!paste.waitForFinished(20000)) {
        paste.kill();
        paste.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(paste.readAllStandardOutput());
}

bool WestonSession::setClipboardText(const QString& text) const {
    QProcess copy;
    copy.setProcessEnvironment(toolEnvironment());
    // It leaves a copy of itself serving the text, which holds the channels it was given.
    copy.setStandardOutputFile(QProcess::nullDevice());
    copy.setStandardErrorFile(QProcess::nullDevice());
    copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--"), text});
    if (!copy.waitForFinished(20000)) {
        copy.kill();
        copy.waitForFinished(5000);
        return false;
    }
    return copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0;
}

std::unique_ptr<QProcess> WestonSession::startClient(const QString& program,
                                                     const QStringList& arguments) const {
    auto client = std::make_unique<QProcess>();
    client->setProcessEnvironment(toolEnvironment());
    client->setProcessChannelMode(QProcess::MergedChannels);
    client->start(program, arguments);
    return client;
}

bool WestonSession::screenshot(const QString& path) const {
    return m_x.screenshot(path);
}

QString WestonSession::log() const {
    QFile file(QDir(m_runtime.path()).filePath(QStringLiteral("weston.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

} // namespace murmelo
