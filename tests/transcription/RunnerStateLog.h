#pragma once

#include "WhisperRunner.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace murmelo {

inline QString describe(const WhisperRunner& runner) {
    return (runner.isProcessing() ? QStringLiteral("processing: ") : QStringLiteral("idle: ")) +
           runner.transcription();
}

// The runner's state after each of its change notifications.
class StateLog : public QObject {
public:
    explicit StateLog(const WhisperRunner& runner) {
        connect(&runner, &ObservableObject::objectDidChange, this,
                [this, &runner] { states.append(describe(runner)); });
    }
    QStringList states;
};

inline QString copiedLine(const QString& text) {
    return QStringLiteral("✅ Transcription copied to clipboard: \"%1\"").arg(text);
}

} // namespace murmelo
