#include "Transcribing.h"

#include "BenchSupport.h"
#include "SystemInfo.h"

#include <QEventLoop>
#include <QFile>
#include <sndfile.h>

namespace murmelo::bench {

std::vector<float> readSamples(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

double bareTranscriptionMs(whisper_context* context, const QString& audio) {
    const Clock::time_point start = Clock::now();
    const std::vector<float> samples = readSamples(audio);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.language = "en";
    params.n_threads = SystemInfo::activeProcessorCount();
    const int result = whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    const double elapsed = milliseconds(Clock::now() - start);
    return result == 0 && !samples.empty() ? elapsed : -1.0;
}

void transcribeAndWait(WhisperRunner& runner, const QString& audio) {
    QEventLoop loop;
    bool started = false;
    QObject::connect(&runner, &ObservableObject::objectDidChange, &loop, [&] {
        started = started || runner.isProcessing();
        // A runner without a model publishes its error without ever processing.
        if ((started && !runner.isProcessing()) || runner.transcription().startsWith(QStringLiteral("Error")))
            loop.quit();
    });
    runner.transcribe(audio);
    loop.exec();
}

double runnerTranscriptionMs(WhisperRunner& runner, const QString& audio) {
    const Clock::time_point start = Clock::now();
    transcribeAndWait(runner, audio);
    const double elapsed = milliseconds(Clock::now() - start);
    return runner.transcription().startsWith(QStringLiteral("Error")) ? -1.0 : elapsed;
}

} // namespace murmelo::bench
