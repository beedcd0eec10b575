#pragma once

#include "WhisperRunner.h"

#include <QString>
#include <vector>
#include <whisper.h>

namespace murmelo::bench {

// The samples of a WAV file as whisper.cpp takes them; none when it cannot be read.
std::vector<float> readSamples(const QString& path);

// Reading the file plus whisper_full with whisper.cpp's default parameters, language "en" and the
// runner's number of threads: what the runner is set against. -1 when it fails.
double bareTranscriptionMs(whisper_context* context, const QString& audio);

// Transcribes and waits until the runner has published the outcome.
void transcribeAndWait(WhisperRunner& runner, const QString& audio);
// The milliseconds from transcribe to the published outcome; -1 when the outcome is an error.
double runnerTranscriptionMs(WhisperRunner& runner, const QString& audio);

} // namespace murmelo::bench
