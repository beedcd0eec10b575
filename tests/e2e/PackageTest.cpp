// The Debian package that scripts/package builds, unpacked into a temporary root as dpkg would install
// it: its files in their places, every library it links declared as a dependency, no instruction that
// an older processor lacks, and the installed program running a whole dictation from the tray with the
// speech model in the user's own folder.
#include "ArtifactPath.h"
#include "DesktopSession.h"
#include "Dictation.h"
#include "MurmeloProcess.h"
#include "PulseAudioDaemon.h"
#include "SpeechReferee.h"
#include "SpokenWords.h"
#include "TestModels.h"
#include "X11Windows.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace murmelo;

namespace {

// What the program printed, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The newest package scripts/package left in the source tree's build folder.
QString builtPackage() {
    const QDir folder(
        QDir(qEnvironmentVariable("MURMELO_SOURCE_DIR")).filePath(QStringLiteral("build/package")));
    const QStringList packages = folder.entryList({QStringLiteral("murmelo_*.deb")}, QDir::Files, QDir::Time);
    return packages.isEmpty() ? QString() : folder.filePath(packages.first());
}

} // namespace

class PackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_package = builtPackage();
        if (m_package.isEmpty()) {
            // CI builds the package first (.ci/run); elsewhere the test waits for scripts/package.
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL("no package in build/package: scripts/package must run first");
            QSKIP("no package in build/package: scripts/package builds it");
        }
        qInfo("package: %s", qPrintable(m_package));
        QVERIFY(m_root.isValid());
        QVERIFY(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, m_root.path()}));
        m_depends = QString::fromUtf8(
            run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_package, QStringLiteral("Depends")})
                .value_or(QByteArray()));
        QVERIFY(!m_depends.isEmpty());
    }

    void filesInTheirPlaces_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << QStringLiteral("usr/bin/murmelo");
        QTest::newRow("tray icon") << QStringLiteral("usr/share/murmelo/MenuIcon.svg");
        QTest::newRow("desktop entry")
            << QStringLiteral("usr/share/applications/org.murmelo.Murmelo.desktop");
        QTest::newRow("theme icon") << QStringLiteral(
            "usr/share/icons/hicolor/scalable/apps/org.murmelo.Murmelo.svg");
        QTest::newRow("metainfo") << QStringLiteral("usr/share/metainfo/org.murmelo.Murmelo.metainfo.xml");
        QTest::newRow("copyright") << QStringLiteral("usr/share/doc/murmelo/copyright");
        QTest::newRow("changelog") << QStringLiteral("usr/share/doc/murmelo/changelog.gz");
    }

    void filesInTheirPlaces() {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(QDir(m_root.path()).filePath(path)).isFile(), qPrintable(path));
    }

    void nothingOutsideUsr() {
        QCOMPARE(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("usr")});
    }

    void everyLinkedLibraryIsADependency() {
        // Each library the program names (its NEEDED entries; the loader brings in theirs), as the
        // dynamic loader resolves it, and the Debian package that holds that file.
        const QString headers = QString::fromUtf8(
            run(QStringLiteral("objdump"), {QStringLiteral("-p"), program()}).value_or(QByteArray()));
        static const QRegularExpression needed(QStringLiteral(R"(^\s*NEEDED\s+(\S+)$)"),
                                               QRegularExpression::MultilineOption);
        QStringList libraries;
        for (const QRegularExpressionMatch& match : needed.globalMatch(headers))
            libraries << match.captured(1);
        const QString linked =
            QString::fromUtf8(run(QStringLiteral("ldd"), {program()}).value_or(QByteArray()));
        static const QRegularExpression resolved(QStringLiteral(R"(^\s*(\S+) => (\S+) \()"),
                                                 QRegularExpression::MultilineOption);
        const QStringList declared = packageNames(m_depends);
        int checked = 0;
        for (const QRegularExpressionMatch& match : resolved.globalMatch(linked)) {
            const QString library = match.captured(1);
            if (!libraries.contains(library))
                continue;
            ++checked;
            const QString owner = packageOwning(match.captured(2));
            QVERIFY2(!owner.isEmpty(), qPrintable(match.captured(2)));
            QVERIFY2(
                declared.contains(owner),
                qPrintable(QStringLiteral("%1 (%2) is not in Depends: %3").arg(library, owner, m_depends)));
        }
        QCOMPARE(checked, libraries.size());
        QVERIFY2(!linked.contains(QLatin1String("not found")), qPrintable(linked));
        QVERIFY(libraries.contains(QStringLiteral("libQt6Widgets.so.6")));
        QVERIFY(libraries.contains(QStringLiteral("libpulse.so.0")));
        // Read through a plugin, not linked: the tray icon is an SVG.
        QVERIFY2(declared.contains(QStringLiteral("libqt6svg6")), qPrintable(m_depends));
    }

    void runsOnProcessorsWithoutAvx() {
        // The recogniser is linked in; built for the build machine it would use AVX2 or AVX-512 and
        // stop with SIGILL on older processors. Neither ymm nor zmm registers may appear.
        const QByteArray code = run(QStringLiteral("objdump"),
                                    {QStringLiteral("-d"), QStringLiteral("--no-show-raw-insn"), program()})
                                    .value_or(QByteArray());
        QVERIFY(code.size() > 1000000);
        QCOMPARE(code.count("%ymm"), 0);
        QCOMPARE(code.count("%zmm"), 0);
    }

    void dictationWithTheInstalledProgram() {
        DesktopSession desktop;
        PulseAudioDaemon sound;
        QVERIFY2(desktop.start(), qPrintable(desktop.errorString()));
        QVERIFY2(sound.start(), qPrintable(sound.errorString()));
        QVERIFY2(desktop.startTray(), qPrintable(desktop.errorString()));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("DISPLAY"), desktop.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent"));
        // The model where a user without root puts it.
        MurmeloProcess app({program(),
                            TestModels::speechModelPath(),
                            MurmeloProcess::ModelPlace::UserFolder,
                            environment,
                            {}});

        // The installed program finds its icon among its installed resources.
        QTRY_VERIFY_WITH_TIMEOUT(app.lines().size() >= 2, 30000);
        QCOMPARE(app.lines().first(),
                 QStringLiteral("✅ MenuBar: Successfully loaded MenuIcon from Assets.xcassets"));
        std::optional<QPoint> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = X11Windows::xembedTrayIcon(desktop)).has_value(), 30000);

        const QRect menu = X11Windows::clickForMenu(desktop, *icon);
        QVERIFY(!menu.isNull());
        desktop.click(X11Windows::openEntry(menu));
        std::optional<QRect> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = X11Windows::recorderWindow(desktop)).has_value(), 30000);

        const SpeechReferee::Phrase phrase = QStringLiteral("hello world this is a short dictation test");
        const QString speech = artifactPath(QStringLiteral("package-speech.wav"));
        QVERIFY(SpeechReferee::speak(phrase, speech));
        Dictation dictation(app, sound);
        const QPoint startStop = window->topLeft() + X11Windows::startStopButtonInWindow;
        const std::optional<QString> transcript =
            dictation.run(speech, {[&] { desktop.click(startStop); }, {}});
        QVERIFY2(transcript, qPrintable(dictation.errorString()));
        QVERIFY2(SpokenWords::errors(phrase, *transcript) <= 1,
                 qPrintable(QStringLiteral("said \"%1\", heard \"%2\"").arg(phrase, *transcript)));
        QCOMPARE(desktop.clipboardText(), *transcript);
        QVERIFY(desktop.screenshot(artifactPath(QStringLiteral("package-window.png"))));
        // The window alone, as software centres show it (the metainfo's screenshot).
        desktop.run(QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                     QStringLiteral("%1x%2+%3+%4")
                         .arg(window->width())
                         .arg(window->height())
                         .arg(window->x())
                         .arg(window->y()),
                     artifactPath(QStringLiteral("recorder-window.png"))});

        desktop.click(X11Windows::quitEntry(X11Windows::clickForMenu(desktop, *icon)));
        QVERIFY2(app.process().waitForFinished(15000), "Quit must end the process at once");
        QCOMPARE(app.process().exitCode(), 0);
    }

private:
    QString program() const { return QDir(m_root.path()).filePath(QStringLiteral("usr/bin/murmelo")); }

    // The package that installed the file; dpkg knows some by their /usr path only (merged /usr).
    static QString packageOwning(const QString& path) {
        for (const QString& candidate : {path, QStringLiteral("/usr") + path}) {
            if (const std::optional<QByteArray> owner =
                    run(QStringLiteral("dpkg"), {QStringLiteral("-S"), candidate}))
                return QString::fromUtf8(*owner).section(QLatin1Char(':'), 0, 0);
        }
        return {};
    }

    // "libc6 (>= 2.34), libqt6core6 (>= 6.4.0) | foo" -> every package named.
    static QStringList packageNames(const QString& depends) {
        QStringList names;
        static const QRegularExpression name(QStringLiteral(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))"));
        for (const QRegularExpressionMatch& match : name.globalMatch(depends))
            names << match.captured(1);
        return names;
    }

    QString m_package;
    QTemporaryDir m_root;
    QString m_depends;
};

QTEST_GUILESS_MAIN(PackageTest)

#include "PackageTest.moc"
