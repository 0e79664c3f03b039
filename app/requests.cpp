#include "app/requests.h"

#include <algorithm>
#include <array>

namespace Requests {

namespace {

// The option, the argument, the socket's word, the bus's methods, what a
// start does with it while no program runs, whether the program ends with
// it, and its lines in --help.
const std::array kRows = {
    Row{.verb = Verb::Show, .option = "", .shortOption = "", .argument = Argument::None,
        .word = "show", .method = "Show", .methodWithArgument = "",
        .firstStart = FirstStart::Card, .endsProgram = false,
        .help = "  (no option)   start, or show the card of the program already running\n"},
    Row{.verb = Verb::Board, .option = "--board", .shortOption = "-b", .argument = Argument::Monitor,
        .word = "board", .method = "Board", .methodWithArgument = "BoardOn",
        .firstStart = FirstStart::CardThenRun, .endsProgram = false,
        .help = "  -b, --board   freeze the monitor under the pointer now; starts the\n"
                "                program first if none runs\n"
                "      --board=MONITOR  freeze that monitor (a name from the list below)\n"},
    Row{.verb = Verb::Whiteboard, .option = "--whiteboard", .shortOption = "", .argument = Argument::None,
        .word = "whiteboard", .method = "Whiteboard", .methodWithArgument = "",
        .firstStart = FirstStart::CardThenRun, .endsProgram = false,
        .help = "      --whiteboard  a white board to draw on now, as W on the board does\n"
                "                (the screen is frozen beneath it: W goes back to it);\n"
                "                starts the program first if none runs\n"},
    Row{.verb = Verb::Blackboard, .option = "--blackboard", .shortOption = "", .argument = Argument::None,
        .word = "blackboard", .method = "Blackboard", .methodWithArgument = "",
        .firstStart = FirstStart::CardThenRun, .endsProgram = false,
        .help = "      --blackboard  a black board, as K does, likewise\n"},
    Row{.verb = Verb::Dock, .option = "--dock", .shortOption = "", .argument = Argument::None,
        .word = "dock", .method = "Dock", .methodWithArgument = "",
        .firstStart = FirstStart::Card, .endsProgram = false,
        .help = "      --dock    put the board away, as Esc does\n"},
    Row{.verb = Verb::Quit, .option = "--quit", .shortOption = "", .argument = Argument::None,
        .word = "quit", .method = "Quit", .methodWithArgument = "",
        .firstStart = FirstStart::Nothing, .endsProgram = true,
        .help = "      --quit    end the running program, as \"退出程序\" does\n"},
    // No method on the bus: only a start of the program itself, which has
    // kept the key, asks the running one to bind it again, by the socket.
    Row{.verb = Verb::BindKey, .option = "--bind-key", .shortOption = "", .argument = Argument::Key,
        .word = "bindkey", .method = "", .methodWithArgument = "",
        .firstStart = FirstStart::OwnWork, .endsProgram = false,
        .help = "      --bind-key KEY  make KEY (such as '<Super>F12') freeze the screen:\n"
                "                set on GNOME, bound through the desktop's global shortcuts\n"
                "                on KDE Plasma (while Vellicor runs), printed as a line for\n"
                "                the configuration of sway, i3 or openbox\n"},
    // The user's own desktop session, not the running program.
    Row{.verb = Verb::Autostart, .option = "--autostart", .shortOption = "", .argument = Argument::Switch,
        .word = "", .method = "", .methodWithArgument = "",
        .firstStart = FirstStart::OwnWork, .endsProgram = false,
        .help = "      --autostart on|off  start Vellicor with the desktop, or no longer:\n"
                "                writes or removes ~/.config/autostart/vellicor.desktop\n"},
};

// The argument a request line may carry.
bool handedOverWith(Argument argument)
{
    return argument == Argument::Monitor;
}

} // namespace

std::span<const Row> rows()
{
    return kRows;
}

const Row &row(Verb verb)
{
    return *std::find_if(kRows.begin(), kRows.end(), [verb](const Row &r) { return r.verb == verb; });
}

const Row *rowOfWord(std::string_view word)
{
    // A request of the start's own has no word ("").
    const auto it = std::find_if(kRows.begin(), kRows.end(),
                                 [word](const Row &r) { return !word.empty() && r.word == word; });
    return it == kRows.end() ? nullptr : &*it;
}

const Row *rowOfMethod(std::string_view method, bool *withArgument)
{
    for (const Row &r : kRows) {
        if (method.empty())
            break;
        if (r.method == method || r.methodWithArgument == method) {
            *withArgument = r.methodWithArgument == method;
            return &r;
        }
    }
    return nullptr;
}

bool isMonitorName(const std::string &name)
{
    return !name.empty() && name.size() <= 64
        && std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c <= ' ' || c == 0x7f; });
}

std::string line(const Request &request)
{
    std::string text(row(request.verb).word);
    if (handedOverWith(row(request.verb).argument) && !request.argument.empty())
        text += ' ' + request.argument;
    return text;
}

std::optional<Request> fromLine(std::string_view text)
{
    // Nothing is trimmed: "board PROJ " names no monitor PROJ.
    const size_t space = text.find(' ');
    const Row *r = rowOfWord(text.substr(0, space));
    if (!r)
        return std::nullopt;
    Request request{r->verb, {}};
    if (space == std::string_view::npos)
        return request;
    // Only a verb that takes a monitor takes a word: printable, of a sane
    // length.
    request.argument = std::string(text.substr(space + 1));
    if (!handedOverWith(r->argument) || !isMonitorName(request.argument))
        return std::nullopt;
    return request;
}

std::string_view method(const Request &request)
{
    const Row &r = row(request.verb);
    return !request.argument.empty() && !r.methodWithArgument.empty() ? r.methodWithArgument : r.method;
}

std::optional<std::string> plainRequest(const std::vector<std::string> &arguments)
{
    if (arguments.size() > 2)
        return std::nullopt;
    // No option at all is the request without one; an empty word is no option.
    const std::optional<std::string> given = arguments.size() == 2 ? std::optional(arguments[1]) : std::nullopt;
    for (const Row &r : kRows) {
        if (r.firstStart == FirstStart::OwnWork)
            continue;
        if (!given) {
            if (r.option.empty())
                return line({r.verb, {}});
            continue;
        }
        if ((!r.option.empty() && *given == r.option) || (!r.shortOption.empty() && *given == r.shortOption))
            return line({r.verb, {}});
        // --board=MONITOR: a name that no request line can carry is the
        // program's to refuse.
        const std::string joined = std::string(r.option) + '=';
        if (r.argument == Argument::Monitor && !r.option.empty() && given->compare(0, joined.size(), joined) == 0
            && isMonitorName(given->substr(joined.size())))
            return line({r.verb, given->substr(joined.size())});
    }
    return std::nullopt;
}

} // namespace Requests
