#include "app/translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>

namespace Translations {

namespace {

std::unique_ptr<QTranslator> g_translator;
QString g_language;

} // namespace

QString chosenLocale(const QProcessEnvironment &env)
{
    QString value;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = env.value(QLatin1String(name));
        if (!value.isEmpty())
            break;
    }
    // language[_territory][.codeset][@modifier]
    const qsizetype end = value.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    const QString locale = end < 0 ? value : value.left(end);
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX")
        || language == QLatin1String("zh"))
        return {};
    return locale;
}

QString install(const QString &locale)
{
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    g_language.clear();
    if (locale.isEmpty())
        return {};
    // A language without a translation of its own is shown the English one.
    const QStringList candidates{locale, locale.section(QLatin1Char('_'), 0, 0), QStringLiteral("en")};
    for (const QString &name : candidates) {
        // The file itself: load() would also take a shorter name's file.
        const QString file = QStringLiteral(":/i18n/vellicor_%1.qm").arg(name);
        auto translator = std::make_unique<QTranslator>();
        if (!QFileInfo::exists(file) || !translator->load(file))
            continue;
        QCoreApplication::installTranslator(translator.get());
        g_translator = std::move(translator);
        g_language = name;
        break;
    }
    return g_language;
}

QString resource(const QString &name)
{
    if (g_language.isEmpty() || !name.startsWith(QLatin1String(":/")))
        return name;
    const QString language = g_language.section(QLatin1Char('_'), 0, 0);
    for (const QString &folder : {g_language, language}) {
        const QString translated = QStringLiteral(":/%1/%2").arg(folder, name.mid(2));
        if (QFileInfo::exists(translated))
            return translated;
    }
    return name;
}

} // namespace Translations
