#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace murmelo {

// A stretch of a recording in samples: [begin, end).
struct SampleRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;

    std::int64_t length() const { return end - begin; }
    bool operator==(const SampleRange&) const = default;
};

// Finds speech in 16 kHz mono samples as they arrive: a frame is loud when its level stands clearly
// above the background noise, whose level is followed as it goes (down at once, up slowly), and loud
// frames make speech only in runs long enough not to be a click, held across short dips. Each
// decision depends only on the samples before it, so feeding a recording in any pieces, live or
// all at once from its file, finds the same speech.
class SpeechDetector {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = kSampleRate / 50;
    // Silence that ends a stretch of speech; shorter dips are inside it.
    static constexpr int kHangoverFrames = 10;

    void feed(const float* samples, std::size_t count);

    std::int64_t samplesSeen() const { return m_samplesSeen; }
    // The speech heard so far, in order; the last one still grows while its hangover runs.
    const std::vector<SampleRange>& segments() const { return m_segments; }
    // Whether the last segment has ended: its hangover ran out in silence.
    bool isPaused() const { return m_candidateBegin < 0; }

private:
    void analyseFrame(const float* frame);

    std::vector<float> m_partialFrame;
    std::int64_t m_samplesSeen = 0;
    std::int64_t m_framesSeen = 0;
    double m_noiseFloorDb = 0.0;
    std::int64_t m_candidateBegin = -1;
    int m_candidateLoudFrames = 0;
    int m_quietFrames = 0;
    bool m_candidateIsSpeech = false;
    std::vector<SampleRange> m_segments;
};

} // namespace murmelo
