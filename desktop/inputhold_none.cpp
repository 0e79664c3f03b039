// An input hold where the program is built without X11: there is no screen
// to put an input-only window over, so a hold does nothing and never holds.

#include "desktop/inputhold.h"

#include <QWidget>

InputHold::InputHold(QWidget *window)
    : QObject(window)
    , m_target(window)
{
}

InputHold::~InputHold() = default;

void InputHold::begin()
{
}

void InputHold::end()
{
}

void InputHold::cancel()
{
}

bool InputHold::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}
