#pragma once
// Starting with the desktop: an entry for this user in the XDG autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), which
// GNOME, KDE Plasma, Xfce, MATE, LXQt and Cinnamon start at login. A window
// manager alone (i3, openbox, ...) starts what its own configuration says.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace Autostart {

struct Result {
    int exitCode = 0;
    QString out;
    QString err;
};

// $XDG_CONFIG_HOME/autostart/vellicor.desktop where that is an absolute
// path, else $HOME/.config/autostart/vellicor.desktop.
QString entryPath(const QProcessEnvironment &environment);

// The entry that starts `executable` (a full path, as KWin wants it to
// grant its screenshots); empty for a path that an entry cannot name (a
// control character in it).
QByteArray entry(const QString &executable);

// `on`: writes the entry, replacing whatever file or link is at its path
// in one step (a link is never written through); `off`: removes it (a link
// itself, never what it points to). A folder at the path is left alone and
// refused. Status 0 done, 1 failed; the message says which, and where.
Result set(bool on, const QString &executable, const QProcessEnvironment &environment);

} // namespace Autostart
