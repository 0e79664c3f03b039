/*
 * Defines the annotation settings as plain globals that live only in memory, and keeps one key
 * binding in an INI file. Reading and writing that key both get the path from the same helper, so
 * they always agree on the file.
 */
#include "options/module1.h"

#include "desktop/keybinding.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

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

const QString kFreezeKey = QStringLiteral("freeze-key");

QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/vellicor/vellicor.conf");
}

} // namespace

QString storedFreezeKey()
{
    const QString key = QSettings(settingsFile(), QSettings::IniFormat).value(kFreezeKey).toString();
    // The file is the user's to edit: only a key counts.
    const auto parsed = KeyBinding::parseAccelerator(key);
    // Returns the parsed key written out again by toGtk, so the spelling can differ from the
    // file's text.
    return parsed ? KeyBinding::toGtk(*parsed) : QString();
}

// The key is stored as given and parsed only when read back. `why` must point to a string; it is
// set only when this returns false.
bool storeFreezeKey(const QString &key, QString *why)
{
    const QString file = settingsFile();
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(QFileInfo(file).path())) {
        *why = QStringLiteral("cannot create %1").arg(QFileInfo(file).path());
        return false;
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(kFreezeKey, key);
    // setValue() changes only the copy in memory; sync() writes it now, so that status() can
    // report a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *why = QStringLiteral("cannot write %1").arg(file);
        return false;
    }
    return true;
}

} // namespace Module1
