#include "desktop/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Autostart {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A word of an Exec line: quoted where the desktop entry's rules reserve one
// of its characters, and every % doubled.
QString execWord(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    QString word = path;
    word.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::none_of(word.begin(), word.end(), [](QChar c) { return reserved.contains(c); }))
        return word;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// A window manager alone (no desktop named, or i3 or sway, which read no
// autostart folder) starts what its own configuration says.
QString withoutDesktop(const QProcessEnvironment &environment, const QString &executable, bool on)
{
    const QStringList desktops =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!desktops.isEmpty() && !desktops.contains(QStringLiteral("i3")) && !desktops.contains(QStringLiteral("sway")))
        return {};
    const QString why = desktops.isEmpty() ? QStringLiteral("No desktop is named (XDG_CURRENT_DESKTOP is empty)")
                                           : QStringLiteral("This window manager reads no autostart folder");
    if (!on)
        return QStringLiteral("%1: a window manager alone, such as i3,\n"
                              "sway or openbox, starts what its own configuration says; remove vellicor there too.\n")
            .arg(why);
    return QStringLiteral("%1. GNOME, KDE Plasma, Xfce, MATE,\n"
                          "LXQt and Cinnamon start what this folder holds; a window manager alone may not.\n"
                          "There, start Vellicor from its own configuration:\n"
                          "  i3, sway: exec %2    (in ~/.config/i3/config, ~/.config/sway/config)\n"
                          "  openbox: %2 &    (in ~/.config/openbox/autostart)\n")
        .arg(why, executable);
}

Result failed(const QString &text)
{
    Result r;
    r.exitCode = 1;
    r.err = QStringLiteral("vellicor: %1\n").arg(text);
    return r;
}

// Writes `data` to a new file beside `path` and moves it to `path` in one
// step: rename() replaces a file or a link there (never what a link points
// to), and refuses a folder. Nothing is left behind on failure.
bool replaceWith(const QString &path, const QByteArray &data, QString *why)
{
    QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new-XXXXXX"));
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *why = errorText(errno);
        return false;
    }
    qsizetype written = 0;
    errno = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    int error = written == data.size() ? 0 : (errno ? errno : EIO);
    // Readable as an installed entry is (mkstemp makes it the user's only).
    if (!error && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        *why = errorText(error);
        return false;
    }
    return true;
}

} // namespace

QString entryPath(const QProcessEnvironment &environment)
{
    QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
    // A relative path is no base folder (the XDG base directories' rule).
    if (!QDir::isAbsolutePath(config)) {
        const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
        config = home + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/vellicor.desktop");
}

QByteArray entry(const QString &executable)
{
    if (std::any_of(executable.begin(), executable.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return {};
    // What the installed entry says of the program, and the key GNOME's
    // session reads to start it.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Vellicor\n"
                          "Name[zh_CN]=屏幕画笔\n"
                          "Comment=Freeze the screen and draw lines, rectangles, arrows and notes on it\n"
                          "Comment[zh_CN]=冻结屏幕，在上面画线、矩形、箭头，写文字\n"
                          "Exec=%1\n"
                          "Icon=vellicor\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execWord(executable).replace(QLatin1Char('\\'), QStringLiteral("\\\\")))
        .toUtf8();
}

Result set(bool on, const QString &executable, const QProcessEnvironment &environment)
{
    const QString path = entryPath(environment);
    const QByteArray file = QFile::encodeName(path);
    struct stat st;
    const bool there = ::lstat(file.constData(), &st) == 0;
    if (there && S_ISDIR(st.st_mode))
        return failed(QStringLiteral("%1 is a folder, not an entry: left as it is").arg(path));
    Result r;
    if (on) {
        const QByteArray text = entry(executable);
        if (text.isEmpty())
            return failed(QStringLiteral("no entry can name this program: its path has a control character"));
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder))
            return failed(QStringLiteral("cannot make the folder %1").arg(folder));
        QString why;
        if (!replaceWith(path, text, &why))
            return failed(QStringLiteral("cannot write %1: %2").arg(path, why));
        r.out = QStringLiteral("Vellicor now starts with the desktop: %1\n").arg(path);
    } else if (!there) {
        r.out = QStringLiteral("Vellicor does not start with the desktop: there is no %1\n").arg(path);
    } else {
        if (::unlink(file.constData()) != 0)
            return failed(QStringLiteral("cannot remove %1: %2").arg(path, errorText(errno)));
        r.out = QStringLiteral("Vellicor no longer starts with the desktop: removed %1\n").arg(path);
    }
    r.out += withoutDesktop(environment, executable, on);
    return r;
}

} // namespace Autostart
