#include "DataFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace murmelo;

namespace {

const QString modelName = QStringLiteral("ggml-base.en.bin");

// The places a model can be put, in the order the lookup must prefer them.
enum class Place { UserFolder, FirstSystemFolder, SecondSystemFolder, BesideTheProgram };
using Places = QList<Place>;

} // namespace

Q_DECLARE_METATYPE(Place)

// Where the speech model is looked for: the user's own folder, then murmelo/ in each system data folder
// in the order $XDG_DATA_DIRS gives them, then the resources beside the program.
class DataFoldersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("home/.local/share"))));
        // The second system folder is given with a trailing slash and an empty entry before it, as
        // hand-written variables often are.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(path(QStringLiteral("system-a")) + QLatin1String("::") +
                                                   path(QStringLiteral("system-b/"))));
        qputenv("MURMELO_RESOURCES_DIR", QFile::encodeName(path(QStringLiteral("beside"))));
    }

    void cleanup() {
        for (const Place place : {Place::UserFolder, Place::FirstSystemFolder, Place::SecondSystemFolder,
                                  Place::BesideTheProgram})
            QFile::remove(QDir(folder(place)).filePath(modelName));
    }

    void theUsersFolderIsMurmelosOwnUnderTheDataHome() {
        QCOMPARE(DataFolders::userFolder(), path(QStringLiteral("home/.local/share/Murmelo/Murmelo")));
    }

    void theFirstFolderHoldingTheModelWins_data() {
        QTest::addColumn<Places>("present");
        QTest::addColumn<Place>("found");

        QTest::newRow("only beside the program")
            << Places{Place::BesideTheProgram} << Place::BesideTheProgram;
        QTest::newRow("only in the second system folder")
            << Places{Place::SecondSystemFolder} << Place::SecondSystemFolder;
        QTest::newRow("system folder over beside the program")
            << Places{Place::SecondSystemFolder, Place::BesideTheProgram} << Place::SecondSystemFolder;
        QTest::newRow("system folders in their order")
            << Places{Place::FirstSystemFolder, Place::SecondSystemFolder} << Place::FirstSystemFolder;
        QTest::newRow("the user's folder over everything")
            << Places{Place::UserFolder, Place::FirstSystemFolder, Place::SecondSystemFolder,
                      Place::BesideTheProgram}
            << Place::UserFolder;
    }

    void theFirstFolderHoldingTheModelWins() {
        QFETCH(Places, present);
        QFETCH(Place, found);
        for (const Place place : present)
            QVERIFY(writeModel(place));
        QCOMPARE(DataFolders::find(modelName), std::optional(QDir(folder(found)).filePath(modelName)));
    }

    void nothingWhenNoFolderHoldsTheModel() {
        // A folder of that name is not a model.
        QVERIFY(QDir().mkpath(QDir(folder(Place::UserFolder)).filePath(modelName)));
        QCOMPARE(DataFolders::find(modelName), std::nullopt);
        QVERIFY(QDir(QDir(folder(Place::UserFolder)).filePath(modelName)).removeRecursively());
    }

private:
    QString path(const QString& relative) const { return QDir(m_root.path()).filePath(relative); }

    QString folder(Place place) const {
        switch (place) {
        case Place::UserFolder:
            return path(QStringLiteral("home/.local/share/Murmelo/Murmelo"));
        case Place::FirstSystemFolder:
            return path(QStringLiteral("system-a/murmelo"));
        case Place::SecondSystemFolder:
            return path(QStringLiteral("system-b/murmelo"));
        case Place::BesideTheProgram:
            return path(QStringLiteral("beside"));
        }
        return {};
    }

    bool writeModel(Place place) const {
        QDir().mkpath(folder(place));
        QFile model(QDir(folder(place)).filePath(modelName));
        return model.open(QIODevice::WriteOnly) && model.write("model") == 5;
    }

    QTemporaryDir m_root;
};

QTEST_GUILESS_MAIN(DataFoldersTest)

#include "DataFoldersTest.moc"
