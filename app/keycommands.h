#pragma once
// The main window's keyboard commands are one table, Form1::kCommands in
// keycommands.cpp, beside the gestures' table of figures: a chord, when the
// command may run, and what it does. These are the types of its rows.

namespace KeyCommand {
// When a command may run: with the window docked (the usage card), on the
// board, and with the key going to the open note editor.
enum When : unsigned { Docked = 1, OnBoard = 2, Editing = 4 };
inline constexpr unsigned kAnyMode = Docked | OnBoard;
// A chord's modifier sum that takes any modifiers (and the key's repeats).
inline constexpr int kAnyShift = -1;
} // namespace KeyCommand

// A key by its place (a virtual key code, see desktop/keycodes.h) and the
// modifier sum held with it (Shift 1 + Ctrl 2 + Alt 4). A chord with a sum
// runs once per press, not on the key's repeats, and the key goes no
// further; one with kAnyShift is one of the window's KeyDown keys, which it
// previews and never takes.
struct KeyChord {
    int key = 0;
    int shift = KeyCommand::kAnyShift;
};
