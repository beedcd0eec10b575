#pragma once

#include "DesktopSession.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace murmelo {

// A Wayland desktop for tests: weston's desktop shell nested in a window of a private X display, the
// way GNOME and KDE Plasma sessions are Wayland compositors. Input goes to weston's window with
// xdotool and reaches the Wayland client that has focus; wl-paste reads the Wayland clipboard.
class WestonSession {
public:
    WestonSession();
    ~WestonSession();

    WestonSession(const WestonSession&) = delete;
    WestonSession& operator=(const WestonSession&) = delete;

    // Starts the X display, then weston on it; false with errorString() when either does not come up.
    bool start();
    QString errorString() const { return m_errorString; }

    // What a Wayland client needs to connect: WAYLAND_DISPLAY (the socket's absolute path), with no
    // X display to fall back on.
    QProcessEnvironment clientEnvironment() const;
    // The X display weston runs in, for X clients beside it (a notification daemon).
    QString xDisplay() const { return m_x.display(); }
    // Gives weston's window the X keyboard focus and presses the key (xdotool's key names) there.
    void pressKey(const QString& key) const;
    QString clipboardText() const;
    // Puts text on the Wayland clipboard as another client would (wl-copy, which keeps serving it).
    bool setClipboardText(const QString& text) const;
    // Starts a Wayland client of the session; weston gives a new window the keyboard focus.
    std::unique_ptr<QProcess> startClient(const QString& program, const QStringList& arguments = {}) const;
    // The compositor's output, as the user sees it.
    bool screenshot(const QString& path) const;
    // What weston wrote so far.
    QString log() const;

private:
    std::optional<DesktopSession::Window> westonWindow() const;
    // For the Wayland tools the test runs: the session's socket and runtime folder.
    QProcessEnvironment toolEnvironment() const;

    DesktopSession m_x;
    QTemporaryDir m_runtime;
    std::unique_ptr<QProcess> m_weston;
    QString m_socket;
    QString m_errorString;
};

} // namespace murmelo
