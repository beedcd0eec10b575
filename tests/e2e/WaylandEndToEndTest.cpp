// Murmelo on a Wayland desktop: a nested weston with Qt's wayland platform, no tray and no session
// bus, as on GNOME without the AppIndicator extension. The window opens at launch, Return starts and
// stops a dictation, and the text reaches the Wayland clipboard.
#include "ArtifactPath.h"
#include "Dictation.h"
#include "MurmeloProcess.h"
#include "PulseAudioDaemon.h"
#include "SpeechReferee.h"
#include "SpokenWords.h"
#include "TestModels.h"
#include "WestonSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QSettings>
#include <QTest>

using namespace murmelo;

namespace {

// The settings of an earlier X11 session, with the window's frame it kept.
const QByteArray settingsFromX11 = "[RecorderWindow]\ngeometry=@ByteArray(frame kept on X11)\n";

} // namespace

class WaylandEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(m_weston.start(), qPrintable(m_weston.errorString()));
        QVERIFY2(m_sound.start(), qPrintable(m_sound.errorString()));
    }

    void dictationReachesTheWaylandClipboard() {
        QProcessEnvironment environment = m_weston.clientEnvironment();
        // No session bus, so no StatusNotifier tray either.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent"));
        MurmeloProcess app({QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("murmelo")),
                            TestModels::speechModelPath(), MurmeloProcess::ModelPlace::BesideTheProgram,
                            environment, settingsFromX11});
        QTRY_VERIFY_WITH_TIMEOUT(
            app.lines().contains(QStringLiteral(
                "⚠️ MenuBar: No system tray available, showing the recorder window instead")),
            30000);

        const SpeechReferee::Phrase phrase = QStringLiteral("open the door please");
        const QString speech = artifactPath(QStringLiteral("wayland-speech.wav"));
        QVERIFY(SpeechReferee::speak(phrase, speech));
        Dictation dictation(app, m_sound);
        const auto pressReturn = [&] {
            if (app.recordingPath()) {
                m_weston.pressKey(QStringLiteral("Return"));
                return;
            }
            // The compositor maps and focuses the new window in its own time; a Return before that
            // reaches no one, so it is pressed again until a recording starts.
            for (int attempt = 0; attempt < 6; ++attempt) {
                m_weston.pressKey(QStringLiteral("Return"));
                if (QTest::qWaitFor([&] { return app.recordingPath().has_value(); }, 5000))
                    return;
            }
        };
        const std::optional<QString> transcript = dictation.run(
            speech, {pressReturn,
                     [&] { m_weston.screenshot(artifactPath(QStringLiteral("weston-recording.png"))); }});
        QVERIFY(m_weston.screenshot(artifactPath(QStringLiteral("weston-window.png"))));
        QVERIFY2(transcript, qPrintable(dictation.errorString() + QStringLiteral("\nweston: ") +
                                        m_weston.log().right(2000)));
        QVERIFY2(SpokenWords::errors(phrase, *transcript) <= 1,
                 qPrintable(QStringLiteral("said \"%1\", heard \"%2\"").arg(phrase, *transcript)));
        QTRY_COMPARE_WITH_TIMEOUT(m_weston.clipboardText(), *transcript, 20000);

        // Wayland places the window itself: the frame kept from an X11 session is neither applied nor
        // overwritten with a position that means nothing there.
        QTest::qWait(1000);
        const QSettings settings(app.settingsPath(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("RecorderWindow/geometry")).toByteArray(),
                 QByteArray("frame kept on X11"));

        // Nothing warns again and again, as a loop of refused window moves would.
        const QStringList lines = app.standardError().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QHash<QString, int> repeats;
        for (const QString& line : lines)
            QVERIFY2(++repeats[line] <= 2, qPrintable(QStringLiteral("repeated: ") + line));
        QCOMPARE(app.process().state(), QProcess::Running);
    }

private:
    WestonSession m_weston;
    PulseAudioDaemon m_sound;
};

QTEST_GUILESS_MAIN(WaylandEndToEndTest)

#include "WaylandEndToEndTest.moc"
