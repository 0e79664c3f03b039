#include "desktop/keybinding.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace KeyBinding {

namespace {

const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kCustom = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString kOurPath = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vellicor/");

// A word that a shell (and GNOME's launcher, which splits commands the same
// way) takes as it is.
QString shellQuoted(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:=-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

struct Run {
    bool ok = false;
    QString out;
    QString err;
};

Run gsettings(const QString &exe, const QProcessEnvironment &env, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(exe, args);
    Run r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        r.err = QStringLiteral("gsettings did not answer");
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

Result bindGnome(const Accelerator &key, const QString &command, const QProcessEnvironment &env)
{
    Result result;
    const QString exe = QStandardPaths::findExecutable(
        QStringLiteral("gsettings"), env.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts));
    if (exe.isEmpty()) {
        result.exitCode = 1;
        result.err = QStringLiteral("vellicor: gsettings not found; GNOME's key could not be set.\n");
        return result;
    }
    const auto fail = [&](const Run &r) {
        result.exitCode = 1;
        result.err = QStringLiteral("vellicor: GNOME's settings could not be written: %1\n").arg(r.err);
        return result;
    };
    // The entry first, then the list that makes it active.
    const QString schema = kCustom + QLatin1Char(':') + kOurPath;
    for (const auto &[name, value] : {std::pair{QStringLiteral("name"), QStringLiteral("Freeze the screen")},
                                      std::pair{QStringLiteral("command"), command},
                                      std::pair{QStringLiteral("binding"), toGtk(key)}}) {
        const Run r = gsettings(exe, env, {QStringLiteral("set"), schema, name, gvariantString(value)});
        if (!r.ok)
            return fail(r);
    }
    const Run list = gsettings(exe, env, {QStringLiteral("get"), kMediaKeys, QStringLiteral("custom-keybindings")});
    if (!list.ok)
        return fail(list);
    // An array of object paths: '@as []' or ['/path/a/', '/path/b/'].
    QStringList paths;
    static const QRegularExpression quoted(QStringLiteral("'([^'\\\\]*)'"));
    for (auto it = quoted.globalMatch(list.out); it.hasNext();)
        paths << it.next().captured(1);
    if (!paths.contains(kOurPath)) {
        paths << kOurPath;
        QStringList items;
        for (const QString &p : paths)
            items << gvariantString(p);
        const Run r = gsettings(exe, env,
                                {QStringLiteral("set"), kMediaKeys, QStringLiteral("custom-keybindings"),
                                 QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']')});
        if (!r.ok)
            return fail(r);
    }
    result.out = QStringLiteral("%1 now freezes the screen (GNOME: Settings, Keyboard, Custom Shortcuts).\n")
                     .arg(toGtk(key));
    return result;
}

Result bindPortal(const Accelerator &key, const PortalBinding &portal)
{
    Result result;
    QString why;
    if (!portal.store(toGtk(key), &why)) {
        result.exitCode = 1;
        result.err = QStringLiteral("vellicor: the key could not be kept: %1\n").arg(why);
        return result;
    }
    switch (portal.askRunningProgram(&why)) {
    case PortalBinding::Asked::Bound:
        result.out = QStringLiteral("%1 now freezes the screen while Vellicor runs (KDE Plasma: System Settings, "
                                    "Shortcuts, vellicor; Plasma may ask you to confirm it first).\n")
                         .arg(toGtk(key));
        break;
    case PortalBinding::Asked::NotRunning:
        result.out = QStringLiteral("%1 will freeze the screen while Vellicor runs; it takes effect when Vellicor "
                                    "starts.\n")
                         .arg(toGtk(key));
        break;
    case PortalBinding::Asked::NoAnswer:
        result.exitCode = 1;
        result.out = QStringLiteral("%1 is kept for Vellicor; it takes effect when Vellicor starts again.\n")
                         .arg(toGtk(key));
        result.err = QStringLiteral("vellicor: %1\n").arg(why);
        break;
    }
    return result;
}

} // namespace

Desktop detect(const QProcessEnvironment &env)
{
    const QString desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower();
    const QStringList names = desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (names.contains(QStringLiteral("gnome")) || names.contains(QStringLiteral("unity")))
        return Desktop::Gnome;
    if (names.contains(QStringLiteral("kde")))
        return Desktop::Kde;
    if (names.contains(QStringLiteral("sway")) || env.contains(QStringLiteral("SWAYSOCK")))
        return Desktop::Sway;
    if (names.contains(QStringLiteral("i3")) || env.contains(QStringLiteral("I3SOCK")))
        return Desktop::I3;
    if (names.contains(QStringLiteral("openbox")) || names.contains(QStringLiteral("lxde"))
        || names.contains(QStringLiteral("lxqt")))
        return Desktop::Openbox;
    return Desktop::Other;
}

std::optional<Accelerator> parseAccelerator(const QString &text)
{
    if (text.size() > kMaxKeyLength)
        return std::nullopt;
    Accelerator a;
    QString rest = text.trimmed();
    static const QRegularExpression modifier(QStringLiteral("^<([A-Za-z0-9]+)>"));
    for (QRegularExpressionMatch m; (m = modifier.match(rest)).hasMatch(); rest = rest.mid(m.capturedLength())) {
        const QString name = m.captured(1).toLower();
        if (name == QLatin1String("super") || name == QLatin1String("mod4"))
            a.super = true;
        else if (name == QLatin1String("control") || name == QLatin1String("ctrl") || name == QLatin1String("primary"))
            a.control = true;
        else if (name == QLatin1String("alt") || name == QLatin1String("mod1"))
            a.alt = true;
        else if (name == QLatin1String("shift"))
            a.shift = true;
        else
            return std::nullopt;
    }
    // One X key name: letters, digits and underscores.
    static const QRegularExpression keyName(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!keyName.match(rest).hasMatch())
        return std::nullopt;
    a.key = rest;
    return a;
}

QString toGtk(const Accelerator &a)
{
    return QString(a.super ? QStringLiteral("<Super>") : QString()) + (a.control ? QStringLiteral("<Control>") : QString())
        + (a.alt ? QStringLiteral("<Alt>") : QString()) + (a.shift ? QStringLiteral("<Shift>") : QString()) + a.key;
}

QString toXdg(const Accelerator &a)
{
    QStringList parts;
    if (a.control)
        parts << QStringLiteral("CTRL");
    if (a.alt)
        parts << QStringLiteral("ALT");
    if (a.shift)
        parts << QStringLiteral("SHIFT");
    if (a.super)
        parts << QStringLiteral("LOGO");
    parts << a.key;
    return parts.join(QLatin1Char('+'));
}

QString configLine(Desktop desktop, const Accelerator &a, const QString &command)
{
    const auto joined = [&](const QString &super, const QString &control, const QString &alt, const QString &shift,
                            const QString &sep) {
        QStringList parts;
        if (a.super)
            parts << super;
        if (a.control)
            parts << control;
        if (a.alt)
            parts << alt;
        if (a.shift)
            parts << shift;
        parts << a.key;
        return parts.join(sep);
    };
    switch (desktop) {
    case Desktop::Sway:
        return QStringLiteral("bindsym %1 exec %2")
            .arg(joined(QStringLiteral("Mod4"), QStringLiteral("Ctrl"), QStringLiteral("Mod1"), QStringLiteral("Shift"),
                        QStringLiteral("+")),
                 command);
    case Desktop::I3:
        return QStringLiteral("bindsym %1 exec --no-startup-id %2")
            .arg(joined(QStringLiteral("Mod4"), QStringLiteral("Control"), QStringLiteral("Mod1"),
                        QStringLiteral("Shift"), QStringLiteral("+")),
                 command);
    case Desktop::Openbox: {
        QString xmlCommand = command;
        xmlCommand.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
        return QStringLiteral("<keybind key=\"%1\"><action name=\"Execute\"><command>%2</command></action></keybind>")
            .arg(joined(QStringLiteral("W"), QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("S"),
                        QStringLiteral("-")),
                 xmlCommand);
    }
    case Desktop::Gnome:
    case Desktop::Kde:
    case Desktop::Other:
        break;
    }
    return {};
}

QString gvariantString(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

Result bind(const QString &keyText, const QString &program, const QProcessEnvironment &env,
            const PortalBinding *portal)
{
    Result result;
    const std::optional<Accelerator> key = parseAccelerator(keyText);
    if (!key) {
        result.exitCode = 2;
        result.err = QStringLiteral("vellicor: that is not a key such as '<Super>F12'.\n");
        return result;
    }
    const QString command = shellQuoted(program) + QStringLiteral(" --board");
    const Desktop desktop = detect(env);
    switch (desktop) {
    case Desktop::Gnome:
        return bindGnome(*key, command, env);
    case Desktop::Sway:
        result.out = QStringLiteral("Add this line to ~/.config/sway/config, then run 'swaymsg reload':\n%1\n")
                         .arg(configLine(desktop, *key, command));
        return result;
    case Desktop::I3:
        result.out = QStringLiteral("Add this line to ~/.config/i3/config, then reload i3 (Mod+Shift+c):\n%1\n")
                         .arg(configLine(desktop, *key, command));
        return result;
    case Desktop::Openbox:
        result.out = QStringLiteral("Add this inside <keyboard> in ~/.config/openbox/rc.xml (lxde-rc.xml or "
                                    "lxqt-rc.xml on LXDE and LXQt), then run 'openbox --reconfigure':\n%1\n")
                         .arg(configLine(desktop, *key, command));
        return result;
    case Desktop::Kde:
        if (portal && portal->offered())
            return bindPortal(*key, *portal);
        result.out = QStringLiteral("KDE Plasma: System Settings, Shortcuts, Add Command, with the command\n"
                                    "  %1\nand the key %2.\n")
                         .arg(command, toGtk(*key));
        return result;
    case Desktop::Other:
        break;
    }
    result.out = QStringLiteral("Bind %1 to this command in your desktop's keyboard settings:\n  %2\n")
                     .arg(toGtk(*key), command);
    return result;
}

} // namespace KeyBinding
