#include "app/commandline.h"

#include "app/handover.h"
#include "desktop/keybinding.h"

#include <QCommandLineParser>

#ifndef VELLICOR_VERSION
#define VELLICOR_VERSION "0"
#endif

namespace CommandLine {

namespace {

const QString kUsage = QStringLiteral(
    "Usage: vellicor [--board[=MONITOR] | --dock | --quit | --bind-key KEY]\n"
    "\n"
    "Freezes the screen into a board to draw and write on. One program runs per\n"
    "desktop session; a second start hands its request to it and ends.\n"
    "\n"
    "  (no option)   start, or show the card of the program already running\n"
    "  -b, --board   freeze the monitor under the pointer now; starts the\n"
    "                program first if none runs\n"
    "      --board=MONITOR  freeze that monitor (a name from the list below)\n"
    "      --dock    put the board away, as Esc does\n"
    "      --quit    end the running program, as \"退出程序\" does\n"
    "      --bind-key KEY  make KEY (such as '<Super>F12') freeze the screen:\n"
    "                set on GNOME, bound through the desktop's global shortcuts\n"
    "                on KDE Plasma (while Vellicor runs), printed as a line for\n"
    "                the configuration of sway, i3 or openbox\n"
    "  -h, --help    show this text\n"
    "  -v, --version show the version\n"
    "\n"
    "Qt's own options work as in every Qt program: -platform, -display (the\n"
    "display whose program the start hands over to), -style and the others.\n"
    "\n"
    "The same actions are the methods Board, BoardOn(MONITOR), Dock, Quit and Show of the\n"
    "interface org.vellicor.Vellicor at /org/vellicor/Vellicor on the session\n"
    "bus, under the name org.vellicor.Vellicor (the first program on the bus)\n"
    "and under each display's own name, org.vellicor.Vellicor.Display_3a0 for\n"
    "the display :0 (each byte but letters and digits as _ and two hex digits).\n"
    "Exit status: 0 done, 1 the running program did not answer, 2 bad usage.\n");

Parsed usageError(const QString &what)
{
    Parsed p;
    p.run = false;
    p.exitCode = 2;
    p.err = QStringLiteral("vellicor: %1\nTry 'vellicor --help' for more information.\n").arg(what);
    return p;
}

// Options that QGuiApplication and QApplication take out of the command
// line themselves, with a value and without one.
const QStringList kQtValueOptions = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
    QStringLiteral("qwindowicon"), QStringLiteral("icon"), QStringLiteral("qwindowtitle"), QStringLiteral("title"),
    QStringLiteral("session"), QStringLiteral("display"), QStringLiteral("name"), QStringLiteral("style"),
    QStringLiteral("stylesheet"),
};
const QStringList kQtFlagOptions = {
    QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"), QStringLiteral("sync"),
    QStringLiteral("widgetcount"), QStringLiteral("testability"),
};
// Given as -option=value too.
const QStringList kQtJoinedOptions = {
    QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("qmljsdebugger"),
};

// Takes Qt's own options out of `arguments`; the value of -display goes to
// `display`. False (with `error`) for one that lacks its value.
bool takeQtOptions(QStringList *arguments, QString *display, QString *error)
{
    QStringList rest;
    for (qsizetype i = 0; i < arguments->size(); ++i) {
        const QString &arg = arguments->at(i);
        if (arg == QLatin1String("--")) {
            rest << arguments->mid(i);
            break;
        }
        if (i == 0 || !arg.startsWith(QLatin1Char('-'))) {
            rest << arg;
            continue;
        }
        // Qt reads -option and --option alike.
        const QString option = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        if (kQtFlagOptions.contains(option))
            continue;
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq > 0 && kQtJoinedOptions.contains(option.left(eq)))
            continue;
        if (kQtValueOptions.contains(option)) {
            if (i + 1 >= arguments->size()) {
                *error = QStringLiteral("missing value after '%1'.").arg(printable(arg));
                return false;
            }
            if (option == QLatin1String("display"))
                *display = arguments->at(i + 1);
            ++i;
            continue;
        }
        rest << arg;
    }
    *arguments = rest;
    return true;
}

} // namespace

Parsed parse(const QStringList &given)
{
    QStringList arguments = given.isEmpty() ? QStringList{QStringLiteral("vellicor")} : given;
    QString display, error;
    if (!takeQtOptions(&arguments, &display, &error))
        return usageError(error);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption board({QStringLiteral("b"), QStringLiteral("board")}, QString());
    const QCommandLineOption dock(QStringLiteral("dock"), QString());
    const QCommandLineOption quit(QStringLiteral("quit"), QString());
    const QCommandLineOption bindKey(QStringLiteral("bind-key"), QString(), QStringLiteral("KEY"));
    parser.addOptions({help, version, board, dock, quit, bindKey});
    // --board=MONITOR: the parser knows options with a value or without,
    // not both, so the monitor is taken out first. The name is kept as
    // given: whether a monitor has it, only the display can tell.
    QString monitor;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            break;
        if (arguments[i].startsWith(QLatin1String("--board="))) {
            monitor = arguments[i].mid(8);
            if (monitor.isEmpty())
                return usageError(QStringLiteral("'' is not a monitor's name."));
            arguments[i] = QStringLiteral("--board");
        }
    }
    // Its text quotes the options it did not know.
    if (!parser.parse(arguments))
        return usageError(printable(parser.errorText()));

    Parsed p;
    p.display = display;
    p.monitor = monitor;
    if (parser.isSet(help)) {
        p.run = false;
        p.out = kUsage;
        p.listMonitors = true;
        return p;
    }
    if (parser.isSet(version)) {
        p.run = false;
        p.out = QStringLiteral("vellicor " VELLICOR_VERSION "\n");
        return p;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'.").arg(printable(parser.positionalArguments().first())));
    const int actions = int(parser.isSet(board)) + int(parser.isSet(dock)) + int(parser.isSet(quit))
        + int(parser.isSet(bindKey));
    if (actions > 1)
        return usageError(QStringLiteral("give only one of --board, --dock, --quit and --bind-key."));
    if (parser.isSet(bindKey)) {
        p.action = Action::BindKey;
        p.bindKey = parser.value(bindKey);
        if (p.bindKey.size() > KeyBinding::kMaxKeyLength)
            return usageError(QStringLiteral("'%1' is not a key: a key such as '<Super>F12' has at most %2 characters.")
                                  .arg(printable(p.bindKey))
                                  .arg(KeyBinding::kMaxKeyLength));
        if (!KeyBinding::parseAccelerator(p.bindKey))
            return usageError(QStringLiteral("'%1' is not a key such as '<Super>F12'.").arg(printable(p.bindKey)));
    } else if (parser.isSet(board))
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
    case Action::BindKey:
        return "bindkey";
    }
    return {};
}

std::optional<Action> actionFromWord(QByteArray word)
{
    for (Action a : {Action::Show, Action::Board, Action::Dock, Action::Quit, Action::BindKey})
        if (word == requestWord(a))
            return a;
    return std::nullopt;
}

QByteArray requestLine(const Request &request)
{
    QByteArray line = requestWord(request.action);
    if (request.action == Action::Board && !request.monitor.isEmpty())
        line += ' ' + request.monitor.toUtf8();
    return line;
}

std::optional<Request> requestFromLine(const QByteArray &line)
{
    // Nothing is trimmed: "board PROJ " names no monitor PROJ.
    const qsizetype space = line.indexOf(' ');
    const std::optional<Action> action = actionFromWord(space < 0 ? line : line.left(space));
    if (!action)
        return std::nullopt;
    Request request{*action, {}};
    if (space < 0)
        return request;
    // Only Board takes a word: a monitor's name, printable, of a sane length.
    const QByteArray name = line.mid(space + 1);
    if (*action != Action::Board || !HandOver::isMonitorName(name.toStdString()))
        return std::nullopt;
    request.monitor = QString::fromUtf8(name);
    return request;
}

QString printable(const QString &text)
{
    constexpr qsizetype kShown = 64;
    QString shown;
    qsizetype count = 0;
    for (const uint code : text.toUcs4()) {
        if (count++ == kShown)
            return shown + QStringLiteral("...");
        const char32_t c = code;
        // Line and paragraph separators print, but break the message's line.
        const bool plain = QChar::isPrint(c) && QChar::category(c) != QChar::Separator_Line
            && QChar::category(c) != QChar::Separator_Paragraph;
        if (plain)
            shown += QString::fromUcs4(&c, 1);
        else if (c < 0x100)
            shown += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c < 0x10000)
            shown += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    }
    return shown;
}

QString methodName(Action action)
{
    QString name = QString::fromLatin1(requestWord(action));
    name[0] = name[0].toUpper();
    return name;
}

} // namespace CommandLine
