#pragma once
// Every key and gesture of the board with what it does, as one table: the
// help overlay (F1, ?) shows it over the board and `vellicor --help` prints
// it, each in the program's language; the README's table of keys lists the
// same keys in the same order (a test reads it).

#include <QString>

#include <span>

namespace KeyHelp {

// One row: the key or gesture, and what it does. Chinese, the program's own
// words; translations/*.ts carries the other languages (context "KeyHelp").
struct Row {
    const char *keys;
    const char *does;
};

// In the order the help lists them: the gestures, the tools, the views, then
// the commands of the board.
std::span<const Row> rows();

// A row's words in the language installed now.
QString keys(const Row &row);
QString does(const Row &row);

// The help's heading and how it goes away.
QString title();
QString closing();

// The table as --help prints it: a heading and a line for each row.
QString usage();

} // namespace KeyHelp
