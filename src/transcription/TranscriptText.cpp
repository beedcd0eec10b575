#include "TranscriptText.h"

#include <QRegularExpression>
#include <QStringList>

namespace murmelo {

namespace {

// Faster than any speaker, with room for a few words more in a very short clip.
constexpr double kMostWordsPerSecond = 6.0;
constexpr int kSpareWords = 8;

QStringList wordsOf(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[^\\w']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

// A run of n words that follows itself at once: as often as three times for short runs, which people
// do say ("no, no, no"), twice for runs of three words and more.
bool repeatsAPhrase(const QStringList& words) {
    const auto size = static_cast<int>(words.size());
    for (int length = 1; length <= size / 2; ++length) {
        const int repeatsAllowed = length < 3 ? 3 : 1;
        for (int start = 0; start + 2 * length <= size; ++start) {
            int repeats = 0;
            for (int next = start + length; next + length <= size; next += length) {
                bool same = true;
                for (int index = 0; index < length && same; ++index)
                    same = words[start + index] == words[next + index];
                if (!same)
                    break;
                ++repeats;
            }
            if (repeats >= repeatsAllowed)
                return true;
        }
    }
    return false;
}

} // namespace

QString TranscriptText::withoutSoundMarkers(const QString& text) {
    // Square brackets and parentheses hold the recogniser's descriptions of sound; a dictation
    // produces neither, since nobody speaks a bracket.
    static const QRegularExpression markers(QStringLiteral("\\s*(\\[[^\\]]*\\]|\\([^)]*\\)|[♪♫]+)"));
    if (!text.contains(markers))
        return text;
    QString stripped = text;
    stripped.replace(markers, QString());
    return stripped;
}

bool TranscriptText::looksDegenerate(const QString& text, double seconds) {
    const QStringList words = wordsOf(text);
    if (words.size() > kMostWordsPerSecond * seconds + kSpareWords)
        return true;
    return repeatsAPhrase(words);
}

} // namespace murmelo
