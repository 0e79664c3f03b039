#include "desktop/keycodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace KeyCodes {

namespace {

// The letter keys of a PC keyboard by their X key code (evdev code + 8),
// rows Q to P, A to L and Z to M as on a US layout.
int letterAtPlace(quint32 xKeycode)
{
    static constexpr struct {
        quint32 first;
        const char *letters;
    } rows[] = {{24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};
    for (const auto &row : rows) {
        const quint32 n = quint32(qstrlen(row.letters));
        if (xKeycode >= row.first && xKeycode < row.first + n)
            return row.letters[xKeycode - row.first];
    }
    return 0;
}

// A key whose character is a letter of a script without Latin letters
// (Cyrillic, Greek, Hebrew, ...).
bool typesNonLatinLetter(const QKeyEvent &event)
{
    const int key = event.key();
    // Qt gives such keys their letter's (upper-case) code point.
    if (key <= 0x7f || key > 0xffff || !QChar(char16_t(key)).isLetter())
        return false;
    const QChar::Script script = QChar(char16_t(key)).script();
    return script != QChar::Script_Latin && script != QChar::Script_Common && script != QChar::Script_Inherited;
}

} // namespace

int virtualKeyCode(const QKeyEvent &event, bool x11)
{
    if (x11 && event.nativeScanCode() == quint32(kXKeycodeLeftOf1))
        return kClear;
    const int key = event.key();
    // Letters go by the Latin letter typed, so Dvorak's and AZERTY's O is
    // where the user sees it. A layout without Latin letters (Russian,
    // Greek, Hebrew) types none: there the key's place decides, as on a US
    // keyboard, and the key labelled O still opens the options.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 65 + (key - Qt::Key_A);
    if (x11 && typesNonLatinLetter(event))
        if (const int letter = letterAtPlace(event.nativeScanCode()))
            return letter;
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    if (keypad && key == Qt::Key_0)
        return kKeypad0;
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 48 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return kEscape;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kEnter;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Space: return 32;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return kUp;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return kDown;
    case Qt::Key_Delete: return 46;
    case Qt::Key_PageUp: return kPageUp;
    case Qt::Key_PageDown: return kPageDown;
    // By the character, so that ? is Shift and the key that types it on
    // any layout.
    case Qt::Key_Slash:
    case Qt::Key_Question: return kSlash;
    case Qt::Key_Plus: return keypad ? kKeypadPlus : kPlus;
    case Qt::Key_Equal: return kPlus;
    case Qt::Key_Minus: return keypad ? kKeypadMinus : kMinus;
    case Qt::Key_Underscore: return kMinus;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        // Without X11's physical key codes, go by the US layout's character.
        return x11 && event.nativeScanCode() != 0 ? 0 : kClear;
    default: return 0;
    }
}

int virtualKeyCode(const QKeyEvent &event)
{
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    return virtualKeyCode(event, x11);
}

} // namespace KeyCodes
