#include "options/module1.h"

#include "desktop/keybinding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>

namespace Module1 {

QString notefont;
int16_t notesize = 0;
int32_t linecolor = 0;
int16_t linewidth = 0;
bool highlight = false;
int16_t highlightwidth = 0;
int32_t notecolor = 0;
int32_t notecount = 0;

void zeroAll()
{
    notefont.clear();
    notesize = 0;
    linecolor = 0;
    linewidth = 0;
    highlight = false;
    highlightwidth = 0;
    notecolor = 0;
    notecount = 0;
}

namespace {

const QString kFreezeKey = QStringLiteral("freeze-key");
const QString kLessonDaysKey = QStringLiteral("lesson-days");

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vellicor/vellicor.conf");
}

// Whether what is at `file` may be read and written as the settings file:
// nothing, or a regular file (a link to one included). Opening a FIFO waits
// for a writer, so a FIFO, a device or a directory there is never opened.
bool regularOrAbsent(const QString &file)
{
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

} // namespace

QString storedFreezeKey()
{
    const QString file = settingsFile();
    if (!regularOrAbsent(file))
        return QString();
    const QString key = QSettings(file, QSettings::IniFormat).value(kFreezeKey).toString();
    // The file is the user's to edit: only a key counts.
    const auto parsed = KeyBinding::parseAccelerator(key);
    return parsed ? KeyBinding::toGtk(*parsed) : QString();
}

int storedLessonDays()
{
    const QString file = settingsFile();
    if (!regularOrAbsent(file))
        return kLessonDays;
    bool ok = false;
    const int days = QSettings(file, QSettings::IniFormat).value(kLessonDaysKey).toString().trimmed().toInt(&ok);
    return ok && days >= 1 ? days : kLessonDays;
}

bool storeFreezeKey(const QString &key, QString *why)
{
    const QString file = settingsFile();
    if (!QDir().mkpath(QFileInfo(file).path())) {
        *why = QStringLiteral("cannot create %1").arg(QFileInfo(file).path());
        return false;
    }
    // QSettings reads the file before it writes it anew.
    if (!regularOrAbsent(file)) {
        *why = QStringLiteral("%1 is not a regular file").arg(file);
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(kFreezeKey, key);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *why = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    return true;
}

} // namespace Module1
