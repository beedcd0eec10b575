#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace murmelo {

// Where Murmelo keeps the user's own files and where it looks for data files such as the speech model.
// The user's folder holds the recording and a model the user added without root; an installation
// brings its data in the system's data folders or beside the program.
class DataFolders {
public:
    // $XDG_DATA_HOME/Murmelo/Murmelo (~/.local/share/Murmelo/Murmelo): what QStandardPaths'
    // AppDataLocation gives the application, also when a program of another name asks.
    static QString userFolder();
    // The folders a data file is looked for in, in this order: the user's folder, murmelo/ in each of
    // $XDG_DATA_DIRS, the resources beside the program.
    static QStringList searchFolders();
    // The first of searchFolders() that holds a file of that name, or nothing.
    static std::optional<QString> find(const QString& fileName);
};

} // namespace murmelo
