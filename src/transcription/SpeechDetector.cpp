#include "SpeechDetector.h"

#include <algorithm>
#include <cmath>

namespace murmelo {

namespace {

// How far above the background a frame must be to count as loud.
constexpr double kLoudAboveNoiseDb = 9.0;
// Quieter frames are no speech whatever the background: the hiss of an idle input.
constexpr double kQuietestSpeechDb = -58.0;
// The background is followed at most up to this level. A steady sound louder than any room (a tone,
// a voice-like signal in tests) counts as sound to transcribe, not as a noise floor to ignore.
constexpr double kLoudestNoiseDb = -42.0;
// The background rises slowly (a time constant of 3 s), so that a long vowel is not taken for it.
constexpr double kNoiseRisePerFrame = 1.0 / (3.0 * 50.0);
// Fewer loud frames than this (100 ms) are a click or a knock.
constexpr int kLeastSpeechFrames = 5;

double levelDb(const float* frame) {
    double energy = 0.0;
    for (int index = 0; index < SpeechDetector::kFrameSamples; ++index)
        energy += static_cast<double>(frame[index]) * frame[index];
    return 10.0 * std::log10(energy / SpeechDetector::kFrameSamples + 1e-10);
}

} // namespace

void SpeechDetector::feed(const float* samples, std::size_t count) {
    m_samplesSeen += static_cast<std::int64_t>(count);
    while (count > 0) {
        if (m_partialFrame.empty() && count >= static_cast<std::size_t>(kFrameSamples)) {
            analyseFrame(samples);
            samples += kFrameSamples;
            count -= kFrameSamples;
            continue;
        }
        const std::size_t taken = std::min(count, kFrameSamples - m_partialFrame.size());
        m_partialFrame.insert(m_partialFrame.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        if (m_partialFrame.size() == static_cast<std::size_t>(kFrameSamples)) {
            analyseFrame(m_partialFrame.data());
            m_partialFrame.clear();
        }
    }
}

void SpeechDetector::analyseFrame(const float* frame) {
    const double level = levelDb(frame);
    const std::int64_t frameBegin = m_framesSeen * kFrameSamples;
    if (m_framesSeen++ == 0)
        m_noiseFloorDb = std::min(level, kLoudestNoiseDb);
    const bool loud = level > kQuietestSpeechDb && level > m_noiseFloorDb + kLoudAboveNoiseDb;
    if (level < m_noiseFloorDb)
        m_noiseFloorDb = level;
    else
        m_noiseFloorDb =
            std::min(kLoudestNoiseDb, m_noiseFloorDb + (level - m_noiseFloorDb) * kNoiseRisePerFrame);

    if (loud) {
        if (m_candidateBegin < 0) {
            m_candidateBegin = frameBegin;
            m_candidateLoudFrames = 0;
            m_candidateIsSpeech = false;
        }
        ++m_candidateLoudFrames;
        m_quietFrames = 0;
        const std::int64_t end = frameBegin + kFrameSamples;
        if (m_candidateIsSpeech) {
            m_segments.back().end = end;
        } else if (m_candidateLoudFrames >= kLeastSpeechFrames) {
            m_candidateIsSpeech = true;
            m_segments.push_back({m_candidateBegin, end});
        }
        return;
    }
    if (m_candidateBegin >= 0 && ++m_quietFrames >= kHangoverFrames)
        m_candidateBegin = -1;
}

} // namespace murmelo
