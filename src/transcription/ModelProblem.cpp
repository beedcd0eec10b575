#include "ModelProblem.h"

#include <QDir>

namespace murmelo {

namespace {

const QString modelSource = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp");

// Folders under the home folder are written the way users write them.
QString shortened(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const QString home = QDir::homePath();
    if (clean.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(home.size());
    return clean;
}

} // namespace

QString ModelProblem::missing(const QString& fileName, const QStringList& searchFolders) {
    QStringList folders;
    for (const QString& folder : searchFolders)
        folders << QStringLiteral("  ") + shortened(folder);
    // How to get the model comes before the list of folders, which may need scrolling to.
    return QStringLiteral("Recordings cannot be transcribed: the speech model %1 is missing. Recording "
                          "still works.\n\nTo get it, run scripts/setup in Murmelo's source folder (see its "
                          "README), or download %1 from %3 into the first of the folders Murmelo looks for "
                          "it in:\n%2")
        .arg(fileName, folders.join(QLatin1Char('\n')), modelSource);
}

QString ModelProblem::unusable(const QString& path) {
    const QString fileName = QDir(path).dirName();
    return QStringLiteral("Recordings cannot be transcribed: the speech model %1 cannot be loaded; the file "
                          "is damaged or is not a whisper.cpp model. Recording still works.\n\nReplace it "
                          "with a good copy of %2: scripts/setup in Murmelo's source folder downloads one "
                          "(see its README), or download it from %3.")
        .arg(shortened(path), fileName, modelSource);
}

QString ModelProblem::noCpuCode(const QString& reason) {
    return QStringLiteral("Recordings cannot be transcribed: whisper.cpp's code for this processor cannot be "
                          "loaded (%1). Recording still works.\n\nReinstall Murmelo's package.")
        .arg(reason);
}

} // namespace murmelo
