#pragma once
// The desktop portal (xdg-desktop-portal) on the session bus, as the
// screenshot (capture/portal.cpp) and the global shortcuts
// (desktop/globalshortcuts.h) both call it: its names, the question of an
// interface's version, and the Request object through which it answers.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace PortalBus {

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
// A call that takes a while answers through a Request object's Response
// signal: (uint response, a{sv} results), response 0 when it succeeded.
inline const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kResponse = QStringLiteral("Response");

// Asks for the version of the portal's `interface` (a variant holding a uint,
// 0 or an error where the portal lacks it).
QDBusMessage versionQuery(const QString &interface);

// The path of the Request object that a call from `bus` with the option
// handle_token `token` answers through. It is known before the call (the
// portal's documented scheme), so the caller listens before the answer can
// come.
QString requestPath(const QDBusConnection &bus, const QString &token);

} // namespace PortalBus
