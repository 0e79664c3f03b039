#pragma once
// The language the program speaks. Its own texts, in the code, are Chinese;
// translations/vellicor_<locale>.ts carries each other language, built into
// the program as :/i18n/vellicor_<locale>.qm. Pictures with words on them
// (the usage card) have a translated copy under :/<language>/.

#include <QString>

class QProcessEnvironment;

namespace Translations {

// The user's locale for messages, as POSIX orders it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, without its codeset and
// modifier ("en_GB" for "en_GB.UTF-8", "de_DE" for "de_DE@euro"). Empty
// where the program's own texts are meant: a Chinese locale (zh, zh_CN,
// zh_TW, ...), the C or POSIX locale, or none set.
QString chosenLocale(const QProcessEnvironment &env);

// Loads the translation for `locale` (its own, then its language's, then
// English for a language without one) and installs it in the application.
// Returns the name of the translation loaded ("en", "de_DE"), empty for the
// program's own texts. Replaces the one loaded before.
QString install(const QString &locale);

// The resource `name` (":/card.png") in the installed language where there
// is a copy of it (":/en/card.png"), else `name` itself.
QString resource(const QString &name);

} // namespace Translations
