#include "desktop/xcbconnection.h"

#include <QGuiApplication>

xcb_connection_t *xcbConnection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}
