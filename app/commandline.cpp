#include "app/commandline.h"

#include <QCommandLineParser>

#ifndef VELLICOR_VERSION
#define VELLICOR_VERSION "0"
#endif

namespace CommandLine {

namespace {

const QString kUsage = QStringLiteral(
    "Usage: vellicor [--board | --dock | --quit]\n"
    "\n"
    "Freezes the screen into a board to draw and write on. One program runs per\n"
    "desktop session; a second start hands its request to it and ends.\n"
    "\n"
    "  (no option)   start, or show the card of the program already running\n"
    "  -b, --board   freeze the screen now, as a double-click on the card does;\n"
    "                starts the program first if none runs\n"
    "      --dock    put the board away, as Esc does\n"
    "      --quit    end the running program, as \"退出程序\" does\n"
    "  -h, --help    show this text\n"
    "  -v, --version show the version\n"
    "\n"
    "The same actions are the methods Board, Dock, Quit and Show of the\n"
    "interface org.vellicor.Vellicor at /org/vellicor/Vellicor on the session\n"
    "bus, under the name org.vellicor.Vellicor.\n"
    "Exit status: 0 done, 1 the running program did not answer, 2 bad usage.\n");

Parsed usageError(const QString &what)
{
    Parsed p;
    p.run = false;
    p.exitCode = 2;
    p.err = QStringLiteral("vellicor: %1\nTry 'vellicor --help' for more information.\n").arg(what);
    return p;
}

} // namespace

Parsed parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption board({QStringLiteral("b"), QStringLiteral("board")}, QString());
    const QCommandLineOption dock(QStringLiteral("dock"), QString());
    const QCommandLineOption quit(QStringLiteral("quit"), QString());
    parser.addOptions({help, version, board, dock, quit});
    if (!parser.parse(arguments.isEmpty() ? QStringList{QStringLiteral("vellicor")} : arguments))
        return usageError(parser.errorText());

    Parsed p;
    if (parser.isSet(help)) {
        p.run = false;
        p.out = kUsage;
        return p;
    }
    if (parser.isSet(version)) {
        p.run = false;
        p.out = QStringLiteral("vellicor " VELLICOR_VERSION "\n");
        return p;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    const int actions = int(parser.isSet(board)) + int(parser.isSet(dock)) + int(parser.isSet(quit));
    if (actions > 1)
        return usageError(QStringLiteral("give only one of --board, --dock and --quit."));
    if (parser.isSet(board))
        p.action = Action::Board;
    else if (parser.isSet(dock))
        p.action = Action::Dock;
    else if (parser.isSet(quit))
        p.action = Action::Quit;
    return p;
}

QByteArray requestWord(Action action)
{
    switch (action) {
    case Action::Show:
        return "show";
    case Action::Board:
        return "board";
    case Action::Dock:
        return "dock";
    case Action::Quit:
        return "quit";
    }
    return {};
}

std::optional<Action> actionFromWord(QByteArray word)
{
    for (Action a : {Action::Show, Action::Board, Action::Dock, Action::Quit})
        if (word == requestWord(a))
            return a;
    return std::nullopt;
}

QString methodName(Action action)
{
    QString name = QString::fromLatin1(requestWord(action));
    name[0] = name[0].toUpper();
    return name;
}

} // namespace CommandLine
