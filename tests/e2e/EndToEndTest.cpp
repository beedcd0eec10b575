// The whole application as a user meets it: a real X display with a system tray, a sound server, the
// built executable with a speech model, driven with the mouse through the tray menu and the window.
#include "ArtifactPath.h"
#include "ConsoleLines.h"
#include "DesktopSession.h"
#include "PulseAudioDaemon.h"
#include "SpeechReferee.h"
#include "SpokenWords.h"
#include "TestModels.h"
#include "X11Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>
#include <optional>
#include <sndfile.h>

using namespace murmelo;

namespace {

// Inside the transcript's text area, below its first line.
constexpr QPoint transcriptInWindow{240, 100};
constexpr int transcriptionTimeoutMs = 300000;

// The built application, started with a home, documents folder, runtime folder and resources of its
// own, talking to the test's display and sound server.
class ApplicationRun {
public:
    ApplicationRun(const DesktopSession& desktop, const QString& model) {
        const QDir home(m_home.path());
        home.mkpath(QStringLiteral(".config"));
        home.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The documents folder as the desktop names it, not the default one, with a recording.wav of the
        // user's own, which Murmelo must never touch.
        QFile userDirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
        userDirs.open(QIODevice::WriteOnly);
        userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Texts\"\n");
        userDirs.close();
        home.mkpath(QStringLiteral("Texts"));
        QFile usersRecording(usersRecordingPath());
        usersRecording.open(QIODevice::WriteOnly);
        usersRecording.write(usersRecordingBytes());
        usersRecording.close();

        const QDir resources(home.filePath(QStringLiteral("resources")));
        TestModels::placeAsApplicationModel(model, resources.path());
        QFile::copy(QDir(qEnvironmentVariable("MURMELO_BUILD_DIR"))
                        .filePath(QStringLiteral("share/murmelo/MenuIcon.svg")),
                    resources.filePath(QStringLiteral("MenuIcon.svg")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), desktop.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("MURMELO_RESOURCES_DIR"), resources.path());
        // The XEmbed tray of the test display, not a StatusNotifier host of the machine's session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardErrorFile(home.filePath(QStringLiteral("stderr.log")));
        m_process.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("murmelo")), {});
    }

    ~ApplicationRun() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString recordingPath() const {
        return QDir(m_home.path()).filePath(QStringLiteral(".local/share/Murmelo/Murmelo/recording.wav"));
    }
    QString usersRecordingPath() const {
        return QDir(m_home.path()).filePath(QStringLiteral("Texts/recording.wav"));
    }
    static QByteArray usersRecordingBytes() { return QByteArrayLiteral("RIFF the user's own recording"); }
    bool usersRecordingIsUntouched() const {
        QFile file(usersRecordingPath());
        return file.open(QIODevice::ReadOnly) && file.readAll() == usersRecordingBytes();
    }
    QProcess& process() { return m_process; }

    // The console lines so far.
    const QStringList& lines() { return m_console.lines(); }
    std::optional<QString> lineStartingWith(const QString& prefix) { return m_console.startingWith(prefix); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    ConsoleLines m_console{m_process};
};

struct WavFormat {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;
    qint64 frames = 0;
};

std::optional<WavFormat> readWavFormat(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    sf_close(file);
    return WavFormat{info.samplerate, info.channels, info.format, info.frames};
}

// True when the RIFF and data chunk sizes in the header agree with the file's length, as they must for
// a file that other programs read whole.
bool headerMatchesLength(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
    };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE" ||
        u32(4) != quint32(bytes.size() - 8))
        return false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = u32(at + 4);
        if (bytes.mid(at, 4) == "data")
            return at + 8 + qsizetype(size) == bytes.size();
        at += 8 + qsizetype(size) + (size & 1);
    }
    return false;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { m_desktop.stopTray(); }

    void initTestCase() {
        QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
        QVERIFY2(m_sound.start(), qPrintable(m_sound.errorString()));
        QVERIFY(QFileInfo::exists(TestModels::tinyModelPath()));
        QVERIFY(QFileInfo::exists(TestModels::speechModelPath()));
    }

    void dictationFromTheTrayToTheClipboard() {
        QVERIFY2(m_desktop.startTray(), qPrintable(m_desktop.errorString()));
        ApplicationRun app(m_desktop, TestModels::speechModelPath());

        QTRY_COMPARE_WITH_TIMEOUT(
            app.lines().mid(0, 2),
            (QStringList{QStringLiteral("✅ MenuBar: Successfully loaded MenuIcon from Assets.xcassets"),
                         QStringLiteral("📏 MenuBar: Icon size = 22.0 x 22.0")}),
            30000);
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = X11Windows::xembedTrayIcon(m_desktop)).has_value(), 30000);
        QVERIFY2(X11Windows::recorderWindow(m_desktop) == std::nullopt, "no window at launch");
        QVERIFY(!app.lineStartingWith(QStringLiteral("⚠️ MenuBar: No system tray")));

        // Tray icon, then "Open Murmelo".
        const QRect menu = X11Windows::clickForMenu(m_desktop, *icon);
        QVERIFY(!menu.isNull());
        QVERIFY(m_desktop.screenshot(artifactPath(QStringLiteral("tray-menu.png"))));
        m_desktop.click(X11Windows::openEntry(menu));
        std::optional<QRect> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = X11Windows::recorderWindow(m_desktop)).has_value(), 30000);
        QCOMPARE(window->topLeft(), QPoint(m_desktop.screenGeometry().right() + 1 - 480 - 20, 20));
        QVERIFY(m_desktop.screenshot(artifactPath(QStringLiteral("window-before.png"))));

        // Start, speak, Stop.
        const QPoint startStop = window->topLeft() + X11Windows::startStopButtonInWindow;
        // Short enough for the speech model's 5 s window, with the wait for the first captured audio
        // and the click on Stop around it.
        const SpeechReferee::Phrase phrase = QStringLiteral("open the door please");
        QVERIFY(SpeechReferee::phrases().contains(phrase));
        const QString speech = artifactPath(QStringLiteral("speech.wav"));
        QVERIFY(SpeechReferee::speak(phrase, speech));
        const std::optional<WavFormat> spoken = readWavFormat(speech);
        QVERIFY(spoken);
        const double spokenSeconds = double(spoken->frames) / spoken->sampleRate;

        m_desktop.click(startStop);
        QVERIFY2(m_sound.playIntoRecording(speech, app.recordingPath()), qPrintable(m_sound.errorString()));
        QVERIFY(m_desktop.screenshot(artifactPath(QStringLiteral("window-recording.png"))));
        m_desktop.click(startStop);

        QTRY_VERIFY_WITH_TIMEOUT(app.lineStartingWith(QStringLiteral("Recording saved to: ")), 30000);
        QCOMPARE(*app.lineStartingWith(QStringLiteral("Recording saved to: ")),
                 QStringLiteral("Recording saved to: ") + app.recordingPath());
        const QString copied = QStringLiteral("✅ Transcription copied to clipboard: ");
        QTRY_VERIFY_WITH_TIMEOUT(app.lineStartingWith(copied), transcriptionTimeoutMs);
        QVERIFY(m_desktop.screenshot(artifactPath(QStringLiteral("window-after.png"))));

        // The recording: the fixed format, about as long as the speech, and the speech in it.
        const std::optional<WavFormat> recorded = readWavFormat(app.recordingPath());
        QVERIFY(recorded);
        QCOMPARE(recorded->sampleRate, 16000);
        QCOMPARE(recorded->channels, 1);
        QCOMPARE(recorded->format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const double recordedSeconds = double(recorded->frames) / recorded->sampleRate;
        QVERIFY2(
            recordedSeconds >= spokenSeconds - 0.1 && recordedSeconds <= spokenSeconds + 5.0,
            qPrintable(
                QStringLiteral("recorded %1 s of %2 s of speech").arg(recordedSeconds).arg(spokenSeconds)));
        QCOMPARE(SpeechReferee::recognise(app.recordingPath()), std::optional(phrase));
        QVERIFY2(app.usersRecordingIsUntouched(), "the recording.wav in the documents folder was touched");

        // What the panel shows went to the clipboard too.
        const QString line = *app.lineStartingWith(copied);
        static const QRegularExpression quoted(QStringLiteral("^\"(.*)\"$"),
                                               QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = quoted.match(line.mid(copied.size()));
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QString transcript = match.captured(1);
        QCOMPARE(m_desktop.clipboardText(), transcript);
        // The model trained for the tests writes the words it hears. The speech is synthetic and went
        // through a sound server: one word of the phrase may come out wrong, not more.
        QVERIFY2(SpokenWords::errors(phrase, transcript) <= 1,
                 qPrintable(QStringLiteral("said \"%1\", the clipboard has \"%2\"").arg(phrase, transcript)));
        // The panel shows it: a triple click selects its paragraph, which X then holds as the selection.
        m_desktop.click(window->topLeft() + transcriptInWindow, 3);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.selectionText(), transcript, 10000);

        quitFromTheTray(app, *icon);
        QVERIFY(!app.lineStartingWith(QStringLiteral("Error")));
    }

    void withoutTrayTheWindowOpensAndQuitLeavesARecordingWhole() {
        ApplicationRun app(m_desktop, TestModels::tinyModelPath());
        QTRY_VERIFY_WITH_TIMEOUT(
            app.lines().contains(QStringLiteral(
                "⚠️ MenuBar: No system tray available, showing the recorder window instead")),
            30000);
        std::optional<QRect> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = X11Windows::recorderWindow(m_desktop)).has_value(), 30000);

        // A tray that comes later gets the icon.
        QVERIFY2(m_desktop.startTray(), qPrintable(m_desktop.errorString()));
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = X11Windows::xembedTrayIcon(m_desktop)).has_value(), 30000);
        QVERIFY(m_desktop.screenshot(artifactPath(QStringLiteral("tray-came-later.png"))));

        m_desktop.click(window->topLeft() + X11Windows::startStopButtonInWindow);
        QVERIFY(PulseAudioDaemon::waitForRecordedFrames(app.recordingPath(), 8000, 30000));

        quitFromTheTray(app, *icon);
        QVERIFY(!app.lineStartingWith(QStringLiteral("Recording saved")));
        const std::optional<WavFormat> recorded = readWavFormat(app.recordingPath());
        QVERIFY(recorded);
        QVERIFY(recorded->frames >= 8000);
        QVERIFY2(headerMatchesLength(app.recordingPath()), "the recording must stay whole without a stop");
    }

private:
    void quitFromTheTray(ApplicationRun& app, QPoint icon) {
        const QRect menu = X11Windows::clickForMenu(m_desktop, icon);
        QVERIFY(!menu.isNull());
        m_desktop.click(X11Windows::quitEntry(menu));
        QVERIFY2(app.process().waitForFinished(15000), "Quit must end the process at once");
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }

    DesktopSession m_desktop;
    PulseAudioDaemon m_sound;
};

QTEST_GUILESS_MAIN(EndToEndTest)

#include "EndToEndTest.moc"
