// What a recording holds and where it lies: the format, the sound that was played or spoken, every
// sample once, and a file that stays valid when its process is killed.
#include "AudioRecorder.h"

#include "RecordingFixture.h"
#include "SpeechReferee.h"
#include "TestAudio.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <mutex>

using namespace murmelo;

// Fails the calling test unless the recording's strongest frequency is the tone's.
#define VERIFY_RECORDED_TONE(path, hertz)                                                                    \
    do {                                                                                                     \
        const auto recorded = TestAudio::read(path);                                                         \
        QVERIFY2(recorded.ok(), "the recording cannot be read");                                             \
        const double frequency = TestAudio::dominantFrequency(recorded.value().mono(), kSampleRate);         \
        QVERIFY2(qAbs(frequency - (hertz)) <= (hertz) / 100.0,                                               \
                 qPrintable(QStringLiteral("recorded %1 Hz, played %2 Hz").arg(frequency).arg(hertz)));      \
    } while (false)

class AudioRecorderTest : public RecordingFixture {
    Q_OBJECT

private slots:
    void newRecorderHasInitialValuesAndCreatesNoFile();
    void recordsInTheDataFolderAndLeavesDocumentsAlone();
    void recordsThePlayedTone_data();
    void recordsThePlayedTone();
    void samplesObserverSeesWhatTheFileHolds();
    void recordsTheSpokenPhrase_data();
    void recordsTheSpokenPhrase();
    void secondRecordingReplacesTheFirst();
    void missingFolderIsCreated();
    void killedRecordingProcessLeavesAValidRecording();

private:
    // A tone file as a sound card would play it: 48 kHz stereo.
    QString toneFile(double hertz, double seconds) const;
};

QString AudioRecorderTest::toneFile(double hertz, double seconds) const {
    const QString path = m_folder->filePath(QStringLiteral("tone-%1.wav").arg(hertz));
    const auto written = TestAudio::write(path, TestAudio::sineTone(hertz, seconds, 48000, 2), 48000, 2);
    return written.ok() ? path : QString();
}

void AudioRecorderTest::newRecorderHasInitialValuesAndCreatesNoFile() {
    const QString dataFolder = m_home.filePath(QStringLiteral(".local/share/Murmelo/Murmelo"));
    QDir(dataFolder).removeRecursively();

    const AudioRecorder recorder;

    QCOMPARE(recorder.isRecording(), false);
    QCOMPARE(recorder.status(), QStringLiteral("Ready to record"));
    QCOMPARE(recorder.problem(), QString());
    QCOMPARE(recorder.audioFileURL(), dataFolder + QStringLiteral("/recording.wav"));
    QVERIFY(QFileInfo(dataFolder).isDir());
    QVERIFY(!QFileInfo::exists(recorder.audioFileURL()));
}

void AudioRecorderTest::recordsInTheDataFolderAndLeavesDocumentsAlone() {
    const QString documents = m_home.filePath(QStringLiteral("Documents"));
    QVERIFY(QDir().mkpath(documents));
    const QString usersFile = documents + QStringLiteral("/recording.wav");
    QVERIFY(TestAudio::write(usersFile, TestAudio::sineTone(300, 0.5, 16000), 16000, 1).ok());
    QFile file(usersFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray usersBytes = file.readAll();
    file.close();
    const QDateTime modified = QFileInfo(usersFile).lastModified();

    AudioRecorder recorder;
    recorder.startRecording();
    QVERIFY(PulseAudioDaemon::waitForRecordedFrames(recorder.audioFileURL(), kSampleRate / 4));
    recorder.stopRecording();

    VERIFY_RECORDING_FORMAT(recorder.audioFileURL());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), usersBytes);
    QCOMPARE(QFileInfo(usersFile).lastModified(), modified);
}

void AudioRecorderTest::recordsThePlayedTone_data() {
    QTest::addColumn<double>("hertz");
    QTest::newRow("440 Hz") << 440.0;
    // Close below the recording's Nyquist frequency: the server must filter, not fold, while
    // converting from 48 kHz.
    QTest::newRow("6 kHz") << 6000.0;
}

void AudioRecorderTest::recordsThePlayedTone() {
    QFETCH(double, hertz);
    const QString tone = toneFile(hertz, 1.5);
    AudioRecorder recorder(recordingPath());

    recorder.startRecording();
    QVERIFY2(m_daemon.playIntoRecording(tone, recordingPath()), qPrintable(m_daemon.errorString()));
    recorder.stopRecording();

    VERIFY_RECORDING_FORMAT(recordingPath());
    VERIFY_RECORDED_TONE(recordingPath(), hertz);
    const auto recorded = TestAudio::read(recordingPath());
    QVERIFY(recorded.value().frames() >= 3 * kSampleRate / 2);
    // The tone was played at half of full scale; capture must neither lose nor boost it.
    const double rms = TestAudio::rms(recorded.value().mono());
    QVERIFY2(rms > 0.2 && rms < 0.45, qPrintable(QString::number(rms)));
}

// What is transcribed while the user speaks must be the recording itself: every sample, in order,
// once, and nothing the file lacks.
void AudioRecorderTest::samplesObserverSeesWhatTheFileHolds() {
    std::mutex mutex;
    std::vector<std::int16_t> observed;
    AudioRecorder recorder(recordingPath());
    recorder.setCapturedSamplesObserver([&](const std::int16_t* samples, std::size_t count) {
        const std::lock_guard lock(mutex);
        observed.insert(observed.end(), samples, samples + count);
    });

    recorder.startRecording();
    QVERIFY2(m_daemon.playIntoRecording(toneFile(440.0, 1.0), recordingPath()),
             qPrintable(m_daemon.errorString()));
    recorder.stopRecording();

    const auto recorded = TestAudio::read(recordingPath());
    QVERIFY(recorded.ok());
    const std::lock_guard lock(mutex);
    QCOMPARE(qint64(observed.size()), recorded.value().frames());
    QVERIFY(recorded.value().frames() >= kSampleRate);
    for (std::size_t index = 0; index < observed.size(); ++index) {
        if (static_cast<float>(observed[index]) / 32768.0f != recorded.value().samples[index])
            QFAIL(qPrintable(QStringLiteral("sample %1 differs").arg(index)));
    }
}

void AudioRecorderTest::recordsTheSpokenPhrase_data() {
    QTest::addColumn<QString>("phrase");
    for (const QString& phrase : SpeechReferee::phrases().mid(0, 2))
        QTest::newRow(qPrintable(phrase)) << phrase;
}

void AudioRecorderTest::recordsTheSpokenPhrase() {
    QFETCH(QString, phrase);
    const QString speech = m_folder->filePath(QStringLiteral("speech.wav"));
    QVERIFY(SpeechReferee::speak(phrase, speech));
    AudioRecorder recorder(recordingPath());

    recorder.startRecording();
    QVERIFY2(m_daemon.playIntoRecording(speech, recordingPath()), qPrintable(m_daemon.errorString()));
    recorder.stopRecording();

    VERIFY_RECORDING_FORMAT(recordingPath());
    QCOMPARE(SpeechReferee::identify(recordingPath()), std::optional<QString>(phrase));
}

void AudioRecorderTest::secondRecordingReplacesTheFirst() {
    AudioRecorder recorder(recordingPath());
    recorder.startRecording();
    QVERIFY2(m_daemon.playIntoRecording(toneFile(440, 3), recordingPath()),
             qPrintable(m_daemon.errorString()));
    recorder.stopRecording();
    const qint64 firstFrames = *PulseAudioDaemon::recordedFrames(recordingPath());

    recorder.startRecording();
    QVERIFY2(m_daemon.playIntoRecording(toneFile(1000, 1), recordingPath()),
             qPrintable(m_daemon.errorString()));
    recorder.stopRecording();

    VERIFY_RECORDED_TONE(recordingPath(), 1000.0);
    const qint64 secondFrames = *PulseAudioDaemon::recordedFrames(recordingPath());
    QVERIFY2(secondFrames < firstFrames,
             qPrintable(QStringLiteral("%1 then %2 frames").arg(firstFrames).arg(secondFrames)));
}

void AudioRecorderTest::missingFolderIsCreated() {
    const QString folder = m_folder->filePath(QStringLiteral("not/yet"));
    const QString path = folder + QStringLiteral("/recording.wav");
    AudioRecorder recorder(path);
    QVERIFY(QDir(folder).removeRecursively());

    recorder.startRecording();
    QVERIFY2(recorder.isRecording(), qPrintable(recorder.status()));
    QVERIFY(PulseAudioDaemon::waitForRecordedFrames(path, 1));
    recorder.stopRecording();

    VERIFY_RECORDING_FORMAT(path);
}

void AudioRecorderTest::killedRecordingProcessLeavesAValidRecording() {
    QProcess child;
    child.start(QStringLiteral(MURMELO_RECORDING_PROCESS), {recordingPath()});
    QVERIFY(child.waitForStarted());
    QByteArray output;
    while (!output.contains("recording") && child.waitForReadyRead(15000))
        output += child.readAllStandardOutput();
    QVERIFY2(output.contains("recording"), child.readAllStandardError().constData());
    QVERIFY(PulseAudioDaemon::waitForRecordedFrames(recordingPath(), 1));
    QVERIFY2(m_daemon.startPlaying(toneFile(880, 2.5)), qPrintable(m_daemon.errorString()));
    QVERIFY(PulseAudioDaemon::waitForRecordedFrames(recordingPath(), 3 * kSampleRate / 2));
    const qint64 framesBeforeKill = *PulseAudioDaemon::recordedFrames(recordingPath());

    child.kill();
    QVERIFY(child.waitForFinished());
    QVERIFY2(m_daemon.waitForPlayback(), qPrintable(m_daemon.errorString()));

    VERIFY_RECORDING_FORMAT(recordingPath());
    // At most the fragment being written at the kill may lack its header update.
    VERIFY_HEADER_ANNOUNCES_THE_DATA(recordingPath(), 2 * kSampleRate / 10);
    const qint64 frames = readWavFormat(recordingPath())->frames;
    QVERIFY2(frames >= framesBeforeKill && frames <= framesBeforeKill + kSampleRate,
             qPrintable(QStringLiteral("%1 frames, %2 before the kill").arg(frames).arg(framesBeforeKill)));
    VERIFY_RECORDED_TONE(recordingPath(), 880.0);
}

QTEST_GUILESS_MAIN(AudioRecorderTest)
#include "AudioRecorderTest.moc"
