/*
 * Turns a Qt key event into a number: letters, digits and function keys by their offset in Qt's
 * ranges, others from a table, 0 for the rest. The one-argument form settles the platform and
 * hands over to the two-argument form, where the lookup is done.
 */
#include "shared/keycodes.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace KeyCodes {

int virtualKeyCode(const QKeyEvent &event, bool x11)
{
    // Comes first, so that on X11 this physical key gives kClear whatever character the layout
    // puts on it.
    if (x11 && event.nativeScanCode() == quint32(kXKeycodeLeftOf1))
        return kClear;
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 65 + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 48 + (key - Qt::Key_0);
    // F5 gives 112 + 4 = 116.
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
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Delete: return 46;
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
