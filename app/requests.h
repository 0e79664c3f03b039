#pragma once
// What a start can ask the program running on its display, as one table in
// plain C++: the executable reads a plain request with it before it loads
// Qt, and the program reads the same rows for its command line, --help, the
// local socket and the session bus. A new request is a row here and its
// action in the program (Form1::runRequests, or perform() in program.cpp
// for the program's own).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Requests {

enum class Verb {
    Show, // no option: start, or bring the running program's window up
    Board, // --board: freeze the screen now, as the double-click on the card does
    Whiteboard, // --whiteboard: the board on a white sheet, as W does
    Blackboard, // --blackboard: the board on a black sheet, as K does
    Dock, // --dock: put the board away, as Esc does
    Quit, // --quit: end the program, as "退出程序" does
    BindKey, // --bind-key KEY: a key for the freeze on this desktop; needs no program.
             // Handed over (without the key), it asks the running program to
             // bind the key kept for it again (KDE Plasma's global shortcuts).
    Autostart, // --autostart on|off: start with the desktop or not; needs no program
};

// What a verb takes beside itself.
enum class Argument {
    None,
    // A monitor's name, which may be left out (then the one under the
    // pointer): --board=MONITOR, "board MONITOR", BoardOn(s). Taken exactly
    // as written; see isMonitorName().
    Monitor,
    // --bind-key KEY: read by the start itself, never handed over.
    Key,
    // --autostart on|off: read by the start itself, never handed over.
    Switch,
};

// What a start with the request does when no program runs on its display.
enum class FirstStart {
    Card, // starts the program: the card is what it asks for, or all there is to do
    CardThenRun, // starts the program and runs the request once the card is on the screen
    Nothing, // nothing runs that it could act on: ends with status 0
    OwnWork, // does its own work, which needs no program running
};

struct Row
{
    Verb verb;
    // The long option ("" for a start with no option) and the short one.
    std::string_view option;
    std::string_view shortOption;
    Argument argument;
    // The local protocol's word.
    std::string_view word;
    // The session bus's methods: without the argument, and with it as a
    // string; "" where there is none.
    std::string_view method;
    std::string_view methodWithArgument;
    FirstStart firstStart;
    // The running program ends with it, so it answers before it acts.
    bool endsProgram;
    // Its lines in --help.
    std::string_view help;
};

// Every request, in the order --help lists them.
std::span<const Row> rows();
const Row &row(Verb verb);
// Nothing for a word or a method that no request has.
const Row *rowOfWord(std::string_view word);
// `withArgument`: whether the method is the one that takes the argument.
const Row *rowOfMethod(std::string_view method, bool *withArgument);

// A request handed to the running program: the verb and its argument
// (for Board, the monitor; empty: the one under the pointer).
struct Request
{
    Verb verb = Verb::Show;
    std::string argument;
};

// A monitor's name as a request carries it: printable, without spaces, 1 to
// 64 bytes.
bool isMonitorName(const std::string &name);

// A request as one line of the local protocol (without its newline), and
// back, exactly as written: one word, and where the verb takes an argument
// a space and the argument, one printable word.
std::string line(const Request &request);
std::optional<Request> fromLine(std::string_view line);
// The session bus method that carries the request; "" where there is none.
std::string_view method(const Request &request);

// The request line for a command line that asks nothing but what the
// running program does (no option, --board, -b, --board=MONITOR, --dock,
// --quit); nothing for any other, which the program itself reads.
// `arguments` as main() gets them, the program's path first.
std::optional<std::string> plainRequest(const std::vector<std::string> &arguments);

} // namespace Requests
