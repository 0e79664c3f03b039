/*
 * Turns a start's argument list into a Parsed result, and converts requests to and from the local
 * protocol's line and to the name of a D-Bus method. parse() works in stages: Qt's own options
 * come out first, then a monitor joined with "=", and QCommandLineParser reads what is left before
 * the values are checked. Option names, protocol words, method names and help lines come from the
 * table in Requests, so the parser, the usage text and the protocol follow the same rows. Refusals
 * go through usageError(), with the user's text passed through printable() first. Nothing here
 * prints or exits; the caller acts on the fields of Parsed.
 */
#include "app/commandline.h"

#include "desktop/keybinding.h"

#include <QCommandLineParser>

#include <utility>
#include <vector>

#ifndef VELLICOR_VERSION
// Has to be a string literal, not a bare number: parse() joins it to its neighbours by literal
// concatenation, which gives "vellicor 0\n" with this fallback.
#define VELLICOR_VERSION "0"
#endif

namespace CommandLine {

namespace {

// The length is passed along because a string_view need not end in a null byte.
QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The requests' options as the usage names them: "--board, --dock, --quit
// and --bind-key"; and the D-Bus methods.
QString listed(QStringList items)
{
    // Needs at least one item, since takeLast() on an empty list is not allowed. The list is taken
    // by value, so the caller's own keeps its last entry. One item comes back alone; a, b, c give
    // "a, b and c".
    const QString last = items.takeLast();
    return items.isEmpty() ? last : items.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString requestOptions()
{
    QStringList options;
    for (const Requests::Row &row : Requests::rows())
        if (!row.option.empty())
            options << fromView(row.option);
    return listed(options);
}

// An argument as the usage names it.
QString argumentName(Requests::Argument argument)
{
    // There is no default case, so a kind of argument added to the enum needs its own name here,
    // or the usage shows it as empty, as it does None.
    switch (argument) {
    case Requests::Argument::None:
        break;
    case Requests::Argument::Monitor:
        return QStringLiteral("MONITOR");
    case Requests::Argument::Key:
        return QStringLiteral("KEY");
    case Requests::Argument::Switch:
        return QStringLiteral("on|off");
    case Requests::Argument::File:
        return QStringLiteral("FILE");
    case Requests::Argument::Level:
        return QStringLiteral("LEVEL");
    }
    return {};
}

// One pass over the table fills three parts: the synopsis in brackets, the help lines and the
// D-Bus methods. The first two keep the table's order.
QString usage()
{
    QStringList synopsis, methods;
    QString lines;
    for (const Requests::Row &row : Requests::rows()) {
        lines += fromView(row.help);
        if (!row.method.empty())
            methods << fromView(row.method);
        // Not an alternative to the branch above: a row with both names lists both methods, the
        // second with its argument in parentheses.
        if (!row.methodWithArgument.empty())
            methods << fromView(row.methodWithArgument) + QLatin1Char('(') + argumentName(row.argument) + QLatin1Char(')');
        if (row.option.empty())
            continue;
        // A monitor may be left out; a key may not.
        const QString option = fromView(row.option);
        // The synopsis has to match what parse() accepts: "--board[=MONITOR]" for a joined
        // optional value, "--bind-key KEY" for a required one, "--export-lesson [FILE]" for an
        // optional separate one.
        if (row.argument == Requests::Argument::Monitor)
            synopsis << option + QStringLiteral("[=") + argumentName(row.argument) + QLatin1Char(']');
        else if (row.argument == Requests::Argument::Key || row.argument == Requests::Argument::Switch
                 || row.argument == Requests::Argument::Level)
            synopsis << option + QLatin1Char(' ') + argumentName(row.argument);
        else if (row.argument == Requests::Argument::File)
            synopsis << option + QStringLiteral(" [") + argumentName(row.argument) + QLatin1Char(']');
        else
            synopsis << option;
    }
    methods.sort();
    return QStringLiteral("Usage: vellicor [") + synopsis.join(QStringLiteral(" | "))
        + QStringLiteral("]\n"
                         "\n"
                         "Freezes the screen into a board to draw and write on. One program runs per\n"
                         "desktop session; a second start hands its request to it and ends.\n"
                         "\n")
        + lines
        + QStringLiteral("  -h, --help    show this text\n"
                         "  -v, --version show the version\n"
                         "\n"
                         "Qt's own options work as in every Qt program: -platform, -display (the\n"
                         "display whose program the start hands over to), -style and the others.\n"
                         "\n"
                         "The same actions are the methods ")
        + listed(methods)
        + QStringLiteral(" of the\n"
                         "interface org.vellicor.Vellicor at /org/vellicor/Vellicor on the session\n"
                         "bus, under the name org.vellicor.Vellicor (the first program on the bus)\n"
                         "and under each display's own name, org.vellicor.Vellicor.Display_3a0 for\n"
                         "the display :0 (each byte but letters and digits as _ and two hex digits).\n"
                         "Exit status: 0 done, 1 the running program did not answer, 2 bad usage.\n");
}

// Exit code 2 is the "bad usage" that the help text promises. A caller quoting the user's words
// passes them through printable() first; nothing is escaped here.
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
// Names are stored without dashes, because takeQtOptions() strips one or two before it looks them
// up. An option moved between these lists changes whether the argument after it is dropped too.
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
    // The kept arguments are gathered apart and replace the caller's list only at the end, so a
    // failure leaves that list as it was.
    QStringList rest;
    for (qsizetype i = 0; i < arguments->size(); ++i) {
        const QString &arg = arguments->at(i);
        // From "--" on, all is copied unread, the "--" included, so that the parser also sees
        // where options end.
        if (arg == QLatin1String("--")) {
            rest << arguments->mid(i);
            break;
        }
        // The first entry is the program's path and stays even if it begins with a dash.
        if (i == 0 || !arg.startsWith(QLatin1Char('-'))) {
            rest << arg;
            continue;
        }
        // Qt reads -option and --option alike.
        const QString option = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
        if (kQtFlagOptions.contains(option))
            continue;
        // "-style=fusion" becomes "style=fusion", with the sign at 5; the five characters before
        // it are in the joined list, so the whole argument goes. With eq > 0 an empty name such as
        // "-=x" never counts.
        const qsizetype eq = option.indexOf(QLatin1Char('='));
        if (eq > 0 && kQtJoinedOptions.contains(option.left(eq)))
            continue;
        if (kQtValueOptions.contains(option)) {
            if (i + 1 >= arguments->size()) {
                *error = QStringLiteral("missing value after '%1'.").arg(printable(arg));
                return false;
            }
            // Given twice, the last -display wins.
            if (option == QLatin1String("display"))
                *display = arguments->at(i + 1);
            // Steps over the value, so one that starts with a dash is not read as an option of its
            // own.
            ++i;
            continue;
        }
        rest << arg;
    }
    *arguments = rest;
    return true;
}

} // namespace

// The order of the checks decides which message a start with several mistakes gets. The first one
// found ends the parse.
Parsed parse(const QStringList &given)
{
    // The parser takes the first entry for the program's name and skips it, and the monitor loop
    // below starts at 1, so an empty list gets a name.
    QStringList arguments = given.isEmpty() ? QStringList{QStringLiteral("vellicor")} : given;
    QString display, error;
    if (!takeQtOptions(&arguments, &display, &error))
        return usageError(error);

    QCommandLineParser parser;
    // "-hv" means -h and -v. A long name therefore needs two dashes; with one, its letters are
    // read as short options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOptions({help, version});
    // Each request's option, and the request it asks for.
    std::vector<std::pair<QCommandLineOption, const Requests::Row *>> requests;
    // The address of each row is kept beside its option, so the table must outlive this call's use
    // of it.
    for (const Requests::Row &row : Requests::rows()) {
        if (row.option.empty())
            continue;
        QStringList names;
        if (!row.shortOption.empty())
            names << fromView(row.shortOption.substr(1));
        // The table spells options with their dashes, but QCommandLineOption refuses names that
        // begin with one: "--board" is registered as "board".
        names << fromView(row.option.substr(2));
        // Only a key and a switch are values of their own; the monitor is
        // joined with "=".
        const bool takesValue = row.argument == Requests::Argument::Key || row.argument == Requests::Argument::Switch
            || row.argument == Requests::Argument::Level;
        // An option that takes a file is registered without a value as well, since the file may be
        // left out; it is picked up from the positional arguments below.
        requests.emplace_back(takesValue
                                  ? QCommandLineOption(names, QString(), argumentName(row.argument))
                                  : QCommandLineOption(names, QString()),
                              &row);
        parser.addOption(requests.back().first);
    }
    // --board=MONITOR: the parser knows options with a value or without,
    // not both, so the monitor is taken out first. The name is kept as
    // given: whether a monitor has it, only the display can tell.
    QString monitor;
    // Must run before parser.parse(), which rejects "=value" on an option registered without a
    // value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            break;
        for (const auto &[option, row] : requests) {
            const QString name = fromView(row->option);
            if (row->argument != Requests::Argument::Monitor || !arguments[i].startsWith(name + QLatin1Char('=')))
                continue;
            // For "--board=HDMI-1" the name has 7 characters, so the text from index 8, "HDMI-1",
            // is the monitor. A repeated option overwrites the earlier name.
            monitor = arguments[i].mid(name.size() + 1);
            // "--board=" is refused here, since an empty monitor would otherwise read as plain
            // "--board".
            if (monitor.isEmpty())
                return usageError(QStringLiteral("'' is not a monitor's name."));
            arguments[i] = name;
        }
    }
    // Its text quotes the options it did not know.
    if (!parser.parse(arguments))
        return usageError(printable(parser.errorText()));

    Parsed p;
    p.display = display;
    p.monitor = monitor;
    // Tested before the requests are counted, so "--help --board --dock" still shows the help. An
    // unknown option has already failed by now.
    if (parser.isSet(help)) {
        p.run = false;
        p.out = usage();
        p.listMonitors = true;
        return p;
    }
    if (parser.isSet(version)) {
        p.run = false;
        p.out = QStringLiteral("vellicor " VELLICOR_VERSION "\n");
        return p;
    }
    // --board --zoom LEVEL is the zoom's request, which freezes first.
    const auto isSet = [&](Requests::Verb verb) {
        // The row is found by its verb, and the answer is false for a verb that has no option in
        // the table.
        for (const auto &[option, row] : requests)
            if (row->verb == verb)
                return parser.isSet(option);
        return false;
    };
    // Only a plain --board may go with --zoom. Request has one argument field, which cannot hold
    // both a monitor and a level, so "--board=HDMI-1 --zoom 2" falls through to the refusal of two
    // requests.
    const bool boardAndZoom = isSet(Requests::Verb::Board) && isSet(Requests::Verb::Zoom) && monitor.isEmpty();
    const std::pair<QCommandLineOption, const Requests::Row *> *asked = nullptr;
    for (const auto &request : requests) {
        if (!parser.isSet(request.first) || (boardAndZoom && request.second->verb == Requests::Verb::Board))
            continue;
        // Each option is visited once, so the same one given twice still counts as one request.
        if (asked)
            return usageError(QStringLiteral("give only one of %1.").arg(requestOptions()));
        asked = &request;
    }
    // A file may follow the option that takes one, and nothing else.
    QStringList positional = parser.positionalArguments();
    // Takes just the first argument; a second one stays in the list and is refused next.
    if (asked && asked->second->argument == Requests::Argument::File && !positional.isEmpty())
        p.file = positional.takeFirst();
    if (!positional.isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'.").arg(printable(positional.first())));
    // With no request asked for, the action keeps its default, Show.
    if (!asked)
        return p;
    p.action = asked->second->verb;
    if (asked->second->argument == Requests::Argument::Key) {
        p.bindKey = parser.value(asked->first);
        // Length comes first, so parseAccelerator() only gets keys within the limit and an
        // overlong one has a message that names it.
        if (p.bindKey.size() > KeyBinding::kMaxKeyLength)
            return usageError(QStringLiteral("'%1' is not a key: a key such as '<Super>F12' has at most %2 characters.")
                                  .arg(printable(p.bindKey))
                                  .arg(KeyBinding::kMaxKeyLength));
        if (!KeyBinding::parseAccelerator(p.bindKey))
            return usageError(QStringLiteral("'%1' is not a key such as '<Super>F12'.").arg(printable(p.bindKey)));
    }
    if (asked->second->argument == Requests::Argument::Switch) {
        const QString value = parser.value(asked->first);
        // The comparison is exact: "On" or "1" is refused.
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return usageError(QStringLiteral("'%1' is neither on nor off: give --autostart on or --autostart off.")
                                  .arg(printable(value)));
        p.autostart = value == QLatin1String("on");
    }
    if (asked->second->argument == Requests::Argument::Level) {
        const QString value = parser.value(asked->first);
        // The level stays text after this check; Form1::runRequests() turns it into a number when
        // it zooms.
        if (!Requests::isLevel(value.toStdString()))
            return usageError(QStringLiteral("'%1' is not a zoom level: give a number from 1 to 32.").arg(printable(value)));
        // Handed over as the request's argument.
        p.monitor = value;
    }
    return p;
}

QByteArray requestWord(Action action)
{
    const std::string_view word = Requests::row(action).word;
    return QByteArray(word.data(), qsizetype(word.size()));
}

// A word that no row has gives nullopt, which the caller must tell apart from a valid action.
std::optional<Action> actionFromWord(QByteArray word)
{
    const Requests::Row *row = Requests::rowOfWord(std::string_view(word.constData(), size_t(word.size())));
    return row ? std::optional(row->verb) : std::nullopt;
}

// The argument travels as UTF-8, which toStdString() produces and requestFromLine() reads back.
QByteArray requestLine(const Request &request)
{
    return QByteArray::fromStdString(Requests::line({request.action, request.monitor.toStdString()}));
}

std::optional<Request> requestFromLine(const QByteArray &line)
{
    const std::optional<Requests::Request> request =
        Requests::fromLine(std::string_view(line.constData(), size_t(line.size())));
    if (!request)
        return std::nullopt;
    return Request{request->verb, QString::fromStdString(request->argument)};
}

// The argument goes into the lookup too, because a row can have one method without an argument and
// another with it.
QString requestMethod(const Request &request)
{
    return fromView(Requests::method({request.action, request.monitor.toStdString()}));
}

// Works on whole code points rather than UTF-16 units, so a character outside the basic plane
// counts once and is never cut in half.
QString printable(const QString &text)
{
    constexpr qsizetype kShown = 64;
    QString shown;
    qsizetype count = 0;
    for (const uint code : text.toUcs4()) {
        // The limit counts characters of the input, not of the result: 64 pass whole and a 65th
        // brings the "...". Escapes make the result longer, up to ten characters for each one
        // read.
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

// Gives the row's method without an argument; requestMethod() is the one that takes the argument
// into account.
QString methodName(Action action)
{
    return fromView(Requests::row(action).method);
}

} // namespace CommandLine
