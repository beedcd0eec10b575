#pragma once

#include "SpeechDetector.h"

#include <vector>

namespace murmelo {

// Which parts of a recording are transcribed, and in which pieces. The speech the detector found is
// taken with a pad of silence on either side (leading and trailing silence are not); a long dictation
// is cut into stretches at pauses, each short enough for one pass of the model, so that most of it can
// be transcribed while the user still speaks. The plan of a recording's beginning is the beginning of
// the plan of the whole recording: every stretch but the last is final once the pause after it is
// long enough, and the last one is final once nothing but silence follows.
class DictationPlan {
public:
    // Silence kept around speech, so that no word loses its ends.
    static constexpr std::int64_t kPadSamples = SpeechDetector::kSampleRate / 5;
    // A stretch ends at a pause at least this long...
    static constexpr std::int64_t kStretchPauseSamples = SpeechDetector::kSampleRate * 6 / 10;

    // windowSamples: the model's window (30 s for the application's model).
    static DictationPlan of(const SpeechDetector& detector, std::int64_t windowSamples);
    // Runs a detector over the whole recording.
    static DictationPlan of(const std::vector<float>& samples, std::int64_t windowSamples);

    bool hasSpeech() const { return !m_stretches.empty(); }
    // In order, without overlap; within [0, samples seen).
    const std::vector<SampleRange>& stretches() const { return m_stretches; }

private:
    std::vector<SampleRange> m_stretches;
};

} // namespace murmelo
