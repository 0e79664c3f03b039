#include "options/module1.h"

#include "desktop/keybinding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Module1 {

QString notefont;
int16_t notesize = 0;
int32_t linecolor = 0;
int16_t linewidth = 0;
int32_t notecolor = 0;
int32_t notecount = 0;

void zeroAll()
{
    notefont.clear();
    notesize = 0;
    linecolor = 0;
    linewidth = 0;
    notecolor = 0;
    notecount = 0;
}

namespace {

const QByteArray kFreezeKey = QByteArrayLiteral("freeze-key");

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vellicor/vellicor.conf");
}

enum class Read { Text, Missing, NotAFile, Failed };

// The settings file's text. Only a regular file (or a link to one) is read:
// a FIFO, a device or a directory at its path is neither opened (opening a
// FIFO waits for a writer) nor read. The file is opened without blocking and
// its kind checked again on what was opened, so nothing put there meanwhile
// is waited on or read either.
Read readSettings(const QString &file, QByteArray *text, QString *why)
{
    const QByteArray path = QFile::encodeName(file);
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        *why = QString::fromLocal8Bit(std::strerror(error));
        return error == ENOENT ? Read::Missing : Read::Failed;
    }
    if (!S_ISREG(st.st_mode))
        return Read::NotAFile;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *why = QString::fromLocal8Bit(std::strerror(error));
        return error == ENOENT ? Read::Missing : Read::Failed;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Read::NotAFile;
    }
    QFile in;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = in.errorString();
        return Read::Failed;
    }
    *text = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *why = in.errorString();
        return Read::Failed;
    }
    return Read::Text;
}

// The file is an INI file as QSettings writes it ("[General]", then
// "freeze-key=<Super>F12"), and is read for this one key as QSettings reads
// it: the General section (any case; lines before any section are in it
// too), spaces around the key and the value dropped, ";" starting a
// comment, a value in double quotes, the last line setting the key counting.
struct KeyLine {
    qsizetype line = -1;    // the line that sets the key, or -1
    qsizetype general = -1; // the first "[General]" line, or -1
    QByteArray value;
};

QByteArray iniValue(const QByteArray &text)
{
    QByteArray value;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            break;
        value += c;
    }
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

KeyLine findKey(const QList<QByteArray> &lines)
{
    KeyLine found;
    bool general = true;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.startsWith('[')) {
            general = line.endsWith(']') && line.mid(1, line.size() - 2).trimmed().toLower() == "general";
            if (general && found.general < 0)
                found.general = i;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!general || equals < 0 || line.left(equals).trimmed() != kFreezeKey)
            continue;
        found.line = i;
        found.value = iniValue(line.mid(equals + 1));
    }
    return found;
}

// `text` with the key set to `key`, the rest of it as it was.
QByteArray withKey(const QByteArray &text, const QString &key)
{
    QList<QByteArray> lines = text.split('\n');
    const KeyLine found = findKey(lines);
    const QByteArray entry = kFreezeKey + '=' + key.toUtf8();
    if (found.line >= 0)
        lines[found.line] = entry + (lines[found.line].endsWith('\r') ? "\r" : "");
    else if (found.general >= 0)
        lines.insert(found.general + 1, entry);
    else
        lines = QList<QByteArray>{QByteArrayLiteral("[General]"), entry} + lines;
    return lines.join('\n');
}

} // namespace

QString storedFreezeKey()
{
    QByteArray text;
    QString why;
    if (readSettings(settingsFile(), &text, &why) != Read::Text)
        return QString();
    const QString key = QString::fromUtf8(findKey(text.split('\n')).value);
    // The file is the user's to edit: only a key counts.
    const auto parsed = KeyBinding::parseAccelerator(key);
    return parsed ? KeyBinding::toGtk(*parsed) : QString();
}

bool storeFreezeKey(const QString &key, QString *why)
{
    const QString file = settingsFile();
    if (!QDir().mkpath(QFileInfo(file).path())) {
        *why = QStringLiteral("cannot create %1").arg(QFileInfo(file).path());
        return false;
    }
    QByteArray text;
    QString error;
    switch (readSettings(file, &text, &error)) {
    case Read::Text:
    case Read::Missing:
        break;
    case Read::NotAFile:
        *why = QStringLiteral("%1 is not a regular file").arg(file);
        return false;
    case Read::Failed:
        *why = QStringLiteral("cannot read %1: %2").arg(file, error);
        return false;
    }
    // Written whole beside the file and renamed over it: never through
    // whatever may have come to its path since.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(withKey(text, key)) < 0 || !out.commit()) {
        *why = QStringLiteral("cannot write %1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace Module1
