// The commands the program sends to sway, as text: what they say does not
// depend on how they reach sway.

#include "desktop/swaydock.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSize>
#include <QString>

namespace {

// sway's criteria for the window of process `pid` titled `title`.
QByteArray criteria(long long pid, const QString &title)
{
    // The title is ours ("Form1"), but quote it as sway's criteria expect.
    QString t = QRegularExpression::escape(title);
    t.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("[pid=%1 title=\"^%2$\"]").arg(pid).arg(t).toUtf8();
}

} // namespace

namespace SwayDock {

QByteArray moveCommand(long long pid, const QString &title, int x, int y, QSize floatingSize)
{
    const QString size = floatingSize.isValid()
        ? QStringLiteral(" floating enable, resize set %1 px %2 px,").arg(floatingSize.width()).arg(floatingSize.height())
        : QString();
    return criteria(pid, title) + size.toUtf8()
        + QStringLiteral(" move absolute position %1 px %2 px").arg(x).arg(y).toUtf8();
}

QByteArray pointerStepCommand()
{
    // sway tells a client of a move only when the place changes: a step of
    // nothing would say nothing.
    return "seat - cursor move 1 0; seat - cursor move -1 0";
}

QByteArray focusedCommand(long long pid, const QString &title)
{
    // No window matches unless the focused one is ours: the command fails.
    QByteArray c = criteria(pid, title);
    c.insert(1, "con_id=__focused__ ");
    return c + " nop";
}

QByteArray focusCommand(long long pid, const QString &title)
{
    return criteria(pid, title) + " focus";
}

} // namespace SwayDock
