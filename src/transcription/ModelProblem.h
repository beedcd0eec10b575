#pragma once

#include <QString>
#include <QStringList>

namespace murmelo {

// What the user reads in the window when the speech model cannot be used: what is wrong, where Murmelo
// looks for the model, and how to get it.
class ModelProblem {
public:
    static QString missing(const QString& fileName, const QStringList& searchFolders);
    static QString unusable(const QString& path);
    // The installation lacks whisper.cpp's CPU code for this processor: reason says what was looked for.
    static QString noCpuCode(const QString& reason);
};

} // namespace murmelo
