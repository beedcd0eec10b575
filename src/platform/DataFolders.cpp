#include "DataFolders.h"

#include "Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace murmelo {

QString DataFolders::userFolder() {
    // Spelt out rather than asked of AppDataLocation, which follows the names the running program
    // set and so would differ between the application and its tools.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dataHome).filePath(QStringLiteral("Murmelo/Murmelo"));
}

QStringList DataFolders::searchFolders() {
    QStringList folders{userFolder()};
    QStringList systemFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The first entry is $XDG_DATA_HOME itself, which the user's folder already stands for.
    if (!systemFolders.isEmpty())
        systemFolders.removeFirst();
    for (const QString& folder : systemFolders)
        folders << QDir(folder).filePath(QStringLiteral("murmelo"));
    folders << Resources::directory();
    return folders;
}

std::optional<QString> DataFolders::find(const QString& fileName) {
    for (const QString& folder : searchFolders()) {
        const QFileInfo file(QDir(folder), fileName);
        if (file.isFile())
            return QDir::cleanPath(file.absoluteFilePath());
    }
    return std::nullopt;
}

} // namespace murmelo
