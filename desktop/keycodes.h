#pragma once
// Key codes as the board's commands know them: the classic virtual-key codes
// (79 for O, 192 for the key left of 1, 27 for Esc, 13 for Enter, ...).

class QKeyEvent;

namespace KeyCodes {

inline constexpr int kO = 79;
inline constexpr int kClear = 192; // the key left of 1 on a PC keyboard
inline constexpr int kEscape = 27;
inline constexpr int kEnter = 13;
inline constexpr int kPageUp = 33;   // VK_PRIOR
inline constexpr int kPageDown = 34; // VK_NEXT
inline constexpr int kF1 = 112;
inline constexpr int kSlash = 191; // the key of / and ? on a US keyboard
// The main row's = / + and - keys, and the keypad's +, - and 0.
inline constexpr int kPlus = 187;
inline constexpr int kMinus = 189;
inline constexpr int kKeypadPlus = 107;
inline constexpr int kKeypadMinus = 109;
inline constexpr int kKeypad0 = 96;
inline constexpr int kDelete = 46;
inline constexpr int kUp = 38;
inline constexpr int kDown = 40;

// X key code of the key left of 1 on a PC keyboard (evdev 41 + 8).
inline constexpr int kXKeycodeLeftOf1 = 49;

// The virtual-key code of a key event, 0 when it has none we know. On X11
// the key left of 1 is recognised by its physical key whatever the layout;
// elsewhere by the character it gives on a US layout. Letters go by the
// Latin letter typed; on X11 a key that types a letter of another script
// goes by its place on a US keyboard.
int virtualKeyCode(const QKeyEvent &event, bool x11);
int virtualKeyCode(const QKeyEvent &event);

} // namespace KeyCodes
