#include "SpokenWords.h"

#include <QRegularExpression>
#include <algorithm>
#include <numeric>
#include <vector>

namespace murmelo {

QStringList SpokenWords::words(const QString& text) {
    static const QRegularExpression word(QStringLiteral("\\w+(?:'\\w+)*"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QStringList result;
    for (const QRegularExpressionMatch& match : word.globalMatch(text.toLower())) {
        result.append(match.captured());
    }
    return result;
}

int SpokenWords::errors(const QString& spoken, const QString& heard) {
    const QStringList said = words(spoken);
    const QStringList written = words(heard);
    // One row of the edit-distance table at a time: previous[j] is the distance between the words
    // said so far and the first j words written.
    std::vector<int> previous(static_cast<size_t>(written.size()) + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (qsizetype i = 0; i < said.size(); ++i) {
        std::vector<int> current{static_cast<int>(i) + 1};
        for (qsizetype j = 0; j < written.size(); ++j) {
            const auto at = static_cast<size_t>(j);
            current.push_back(std::min(
                {previous[at + 1] + 1, current[at] + 1, previous[at] + (said[i] == written[j] ? 0 : 1)}));
        }
        previous = std::move(current);
    }
    return previous.back();
}

} // namespace murmelo
