#include "DictationPlan.h"

#include <algorithm>

namespace murmelo {

namespace {

// ...once it holds this much: a quarter of the window, and no more than 3 s, so that the stretch
// still open at Stop, the only one left to transcribe then, stays short (a sentence or two).
std::int64_t closingLength(std::int64_t windowSamples) {
    return std::min<std::int64_t>(windowSamples / 4, SpeechDetector::kSampleRate * 3);
}

} // namespace

DictationPlan DictationPlan::of(const SpeechDetector& detector, std::int64_t windowSamples) {
    DictationPlan plan;
    const std::int64_t closeAfter = closingLength(windowSamples);
    std::vector<SampleRange> speech;
    for (const SampleRange& segment : detector.segments()) {
        if (!speech.empty() && speech.back().length() >= closeAfter &&
            segment.begin - speech.back().end >= kStretchPauseSamples) {
            speech.push_back(segment);
        } else if (!speech.empty()) {
            speech.back().end = segment.end;
        } else {
            speech.push_back(segment);
        }
    }
    for (const SampleRange& stretch : speech)
        plan.m_stretches.push_back({std::max<std::int64_t>(0, stretch.begin - kPadSamples),
                                    std::min(detector.samplesSeen(), stretch.end + kPadSamples)});
    return plan;
}

DictationPlan DictationPlan::of(const std::vector<float>& samples, std::int64_t windowSamples) {
    SpeechDetector detector;
    detector.feed(samples.data(), samples.size());
    return of(detector, windowSamples);
}

} // namespace murmelo
