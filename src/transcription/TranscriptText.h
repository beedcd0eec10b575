#pragma once

#include <QString>

namespace murmelo {

// What whisper.cpp writes that is not dictation, and what shows that a pass went wrong.
class TranscriptText {
public:
    // The text without the recogniser's annotations of sound ("[BLANK_AUDIO]", "[Music]",
    // "(silence)", "♪"), wherever they stand; the spaces they leave are closed up. Whitespace at the
    // ends stays as it was where nothing was removed there.
    static QString withoutSoundMarkers(const QString& text);

    // Whether the text cannot be what was said in that much audio: a phrase said over and over, or
    // far more words than anyone speaks in the time. A model given too short a window for its audio
    // answers like this.
    static bool looksDegenerate(const QString& text, double seconds);
};

} // namespace murmelo
