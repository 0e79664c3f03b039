#include "desktop/portalbus.h"

namespace PortalBus {

QDBusMessage versionQuery(const QString &interface)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    return get;
}

QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // The caller's unique name, ":1.42" as "1_42".
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

} // namespace PortalBus
