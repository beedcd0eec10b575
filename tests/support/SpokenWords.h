#pragma once

#include <QString>
#include <QStringList>

namespace murmelo {

// Compares a transcript with the words that were spoken, as a reader would: case and punctuation do
// not count, only the words and their order.
class SpokenWords {
public:
    // The words of a text in lower case, without punctuation: "Open the door, please." gives
    // {"open", "the", "door", "please"}. Apostrophes inside a word stay ("don't").
    static QStringList words(const QString& text);

    // How many words were heard wrong: substituted, left out or added (the word-level edit distance).
    static int errors(const QString& spoken, const QString& heard);
};

} // namespace murmelo
