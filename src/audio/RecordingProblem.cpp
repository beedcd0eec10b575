#include "RecordingProblem.h"

#include "PlatformRecorder.h"

namespace murmelo {

QString RecordingProblem::startFailed(const Error& error) {
    QString what;
    switch (error.domain == RecorderError::domain() ? error.code : 0) {
    case RecorderError::ServerUnreachable:
    case RecorderError::ConnectionLost:
        what = QStringLiteral("the sound system (PulseAudio or PipeWire) is not running or does not answer. "
                              "Check that sound works on this computer, then press Start again.");
        break;
    case RecorderError::InputUnavailable:
        what = QStringLiteral("no microphone is available. Connect one or choose an input in the sound "
                              "settings, then press Start again.");
        break;
    case RecorderError::DiskFull:
        what = QStringLiteral("the disk is full, so the recording cannot be saved. Free some space, then "
                              "press Start again.");
        break;
    case RecorderError::InvalidLocation:
    case RecorderError::FileNotCreated:
    case RecorderError::FileNotWritten:
        what = QStringLiteral("the recording cannot be saved. ") + error.description;
        break;
    default:
        what = error.description;
        break;
    }
    return QStringLiteral("Recording could not start: ") + what;
}

QString RecordingProblem::interrupted(const Error& error, double secondsKept) {
    QString why;
    switch (error.domain == RecorderError::domain() ? error.code : 0) {
    case RecorderError::ConnectionLost:
    case RecorderError::ServerUnreachable:
        why = QStringLiteral("the connection to the sound system (PulseAudio or PipeWire) was lost.");
        break;
    case RecorderError::InputUnavailable:
        why = QStringLiteral("the microphone was disconnected.");
        break;
    case RecorderError::DiskFull:
        why = QStringLiteral("the disk is full, so nothing more could be saved. Free some space before "
                             "the next recording.");
        break;
    default:
        why = error.description;
        break;
    }
    return QStringLiteral("Recording stopped: %1 The first %2 seconds were kept and are transcribed below.")
        .arg(why, QString::number(secondsKept, 'f', 1));
}

} // namespace murmelo
