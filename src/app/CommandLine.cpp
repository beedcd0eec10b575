#include "CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <array>
#include <utility>

namespace murmelo {

namespace {

struct CommandOption {
    RemoteCommand command;
    const char* description;
};

constexpr std::array<CommandOption, 5> commandOptions{{
    {RemoteCommand::Toggle, "Start a dictation when idle; stop it and transcribe it when recording."},
    {RemoteCommand::Start, "Start a dictation; does nothing while one is recording."},
    {RemoteCommand::Stop, "Stop the dictation and transcribe it; does nothing while idle."},
    {RemoteCommand::Open, "Open the Murmelo window, as the tray menu's \"Open Murmelo\"."},
    {RemoteCommand::Quit, "Quit Murmelo, as the tray menu's \"Quit\"."},
}};

QString programName(const QStringList& arguments) {
    return arguments.isEmpty() ? QStringLiteral("murmelo") : arguments.constFirst().section(u'/', -1);
}

CommandLine refuse(const QStringList& arguments, const QString& why) {
    const QString program = programName(arguments);
    return {CommandLine::Action::Refuse, std::nullopt,
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.").arg(program, why)};
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Offline dictation: speak, and the text lands on the clipboard.\n\n"
                       "Without an option, Murmelo starts in the system tray, or the copy that\n"
                       "already runs opens its window. An option hands its command to the copy that\n"
                       "runs and returns at once; when none runs, Murmelo starts and carries it out.\n"
                       "Bind --toggle to a key to dictate into any application."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    std::vector<std::pair<QCommandLineOption, RemoteCommand>> options;
    for (const CommandOption& option : commandOptions) {
        options.emplace_back(QCommandLineOption(QString::fromLatin1(remoteCommandName(option.command)),
                                                QString::fromUtf8(option.description)),
                             option.command);
        parser.addOption(options.back().first);
    }

    if (!parser.parse(arguments))
        return refuse(arguments, parser.errorText());
    // Qt's own --help-all lists options of the toolkit that this program does not take.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        QString text = parser.helpText();
        // Qt names the program after the application object's arguments, when there is one yet.
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                     QStringLiteral("Usage: ") + programName(arguments));
        text.remove(QRegularExpression(QStringLiteral(R"(\n\s*--help-all[^\n]*)")));
        return {Action::ShowHelp, std::nullopt, text};
    }
    if (parser.isSet(version)) {
        return {Action::ShowVersion, std::nullopt,
                QStringLiteral("%1 %2\n").arg(programName(arguments), QStringLiteral(MURMELO_VERSION))};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuse(
            arguments,
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    }

    CommandLine result;
    for (const auto& [option, command] : options) {
        if (!parser.isSet(option))
            continue;
        if (result.command && *result.command != command) {
            return refuse(arguments, QStringLiteral("Give one command at a time: --toggle, --start, --stop, "
                                                    "--open or --quit."));
        }
        result.command = command;
    }
    return result;
}

} // namespace murmelo
