#pragma once

#include "AudioRecorder.h"
#include "Binding.h"
#include "FakeMicrophoneAuthorization.h"
#include "PulseAudioDaemon.h"
#include "RecorderView.h"
#include "TestModels.h"
#include "WhisperRunner.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace murmelo {

using Status = MicrophoneAuthorizationStatus;

inline const QString processingText = QStringLiteral("Processing audio...");
// A tenth of a second at the recording's 16 kHz.
constexpr qint64 someRecordedFrames = 1600;
constexpr int transcriptionTimeoutMs = 60000;

// One recorder panel as the recorder window hosts it: a real recorder on the test sound server, the
// panel's own real transcription runner, and a microphone permission that the test answers.
struct Panel {
    explicit Panel(const QString& recordingPath)
        : recorder(recordingPath)
        , view(recorder,
               Binding<bool>([this] { return isShowing; },
                             [this](bool value) {
                                 isShowing = value;
                                 isShowingWrites.append(value);
                             }),
               authorization, [this] {
                   ++runnersMade;
                   auto made = std::make_unique<WhisperRunner>();
                   runner = made.get();
                   return made;
               }) {}

    QPushButton* startStopButton() const {
        return view.findChild<QPushButton*>(QStringLiteral("startStopButton"));
    }
    QPushButton* closeButton() const { return view.findChild<QPushButton*>(QStringLiteral("closeButton")); }
    QWidget* transcriptBlock() const { return view.findChild<QWidget*>(QStringLiteral("transcript")); }
    QPlainTextEdit* transcriptTextArea() const {
        return view.findChild<QPlainTextEdit*>(QStringLiteral("transcriptTextArea"));
    }
    QMessageBox* alert() const { return view.findChild<QMessageBox*>(); }
    bool alertIsOnScreen() const { return alert() && alert()->isVisible(); }

    FakeMicrophoneAuthorization authorization;
    AudioRecorder recorder;
    bool isShowing = true;
    QList<bool> isShowingWrites;
    int runnersMade = 0;
    WhisperRunner* runner = nullptr;
    RecorderView view;
};

// The panel tests' common ground: a home of their own, a tiny model in place of the application's, the
// test sound server, and one panel at a time that is taken down cleanly after each test.
class RecorderPanelFixture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".local/share"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".cache"))));

        // The runner loads the application's model by name; a tiny model stands in for it.
        QVERIFY(m_resources.isValid());
        QVERIFY(TestModels::useAsApplicationModel(TestModels::tinyModelPath(), m_resources.path()));

        QVERIFY2(m_pulse.start(), qPrintable(m_pulse.errorString()));
    }

    void init() { QFile::remove(m_home.filePath(QStringLiteral("recording.wav"))); }

    void cleanup() {
        if (!m_panel)
            return;
        if (m_panel->recorder.isRecording())
            m_panel->recorder.stopRecording();
        if (m_panel->runner)
            waitUntilRunnerIsIdle(*m_panel);
        if (QMessageBox* alert = m_panel->alert())
            alert->done(QMessageBox::Accepted);
        m_panel.reset();
    }

protected:
    Panel& showPanel(const QString& recordingPath = {}) {
        m_panel = std::make_unique<Panel>(
            recordingPath.isEmpty() ? m_home.filePath(QStringLiteral("recording.wav")) : recordingPath);
        m_panel->view.show();
        m_panel->view.activateWindow();
        if (!QTest::qWaitForWindowActive(&m_panel->view))
            qFatal("the panel's window did not become active");
        return *m_panel;
    }

    // Starts a recording through the panel and waits until audio reaches its file.
    [[nodiscard]] bool startRecording(Panel& panel) {
        panel.authorization.setStatus(Status::Authorized);
        panel.startStopButton()->click();
        return panel.recorder.isRecording() &&
               PulseAudioDaemon::waitForRecordedFrames(panel.recorder.audioFileURL(), someRecordedFrames);
    }

    void waitUntilRunnerIsIdle(Panel& panel) {
        // A transcription asked for just now has not yet published its start.
        QCoreApplication::sendPostedEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.runner->isProcessing(), transcriptionTimeoutMs);
    }

    void saveScreenshot(QWidget& widget, const QString& name) {
        const QDir artifacts(qEnvironmentVariable("MURMELO_BUILD_DIR", QDir::currentPath()) +
                             QStringLiteral("/artifacts"));
        QVERIFY(artifacts.mkpath(QStringLiteral(".")));
        QVERIFY(widget.grab().save(artifacts.filePath(name)));
    }

    QTemporaryDir m_home;
    QTemporaryDir m_resources;
    PulseAudioDaemon m_pulse;
    std::unique_ptr<Panel> m_panel;
};

} // namespace murmelo
