#pragma once
// A key for "Freeze the screen" on the desktop in use (vellicor --bind-key).
//
// On GNOME the key becomes a custom keybinding in GSettings, added beside
// the user's own, never replacing them, and the same entry is updated when
// bound again. On KDE Plasma 5.27 and later the desktop's GlobalShortcuts
// portal binds it, for as long as the program runs (globalshortcuts.h): the
// key is kept for the program, and the running program binds it at once. Where the key is the window manager's or compositor's own
// business (sway, i3, openbox and others) the program prints the line to add
// to its configuration.

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

namespace KeyBinding {

enum class Desktop { Gnome, Kde, Sway, I3, Openbox, Other };

// Which desktop the environment belongs to.
Desktop detect(const QProcessEnvironment &env);

// A key in the GTK accelerator form that GNOME shows and takes, such as
// "<Super>F12" or "<Control><Alt>b", of at most kMaxKeyLength characters:
// no key is longer (four modifiers and the longest X key name take 55).
constexpr qsizetype kMaxKeyLength = 64;
struct Accelerator {
    bool super = false;
    bool control = false;
    bool alt = false;
    bool shift = false;
    QString key; // an X key name: F12, b, Print, ...
};
std::optional<Accelerator> parseAccelerator(const QString &text);
QString toGtk(const Accelerator &a);
// The same key in the freedesktop shortcut form that the GlobalShortcuts
// portal takes: "LOGO+F12", "CTRL+ALT+b".
QString toXdg(const Accelerator &a);

// The configuration line that runs `command` on the key, for a desktop
// whose key bindings live in a file; empty for GNOME and KDE.
QString configLine(Desktop desktop, const Accelerator &key, const QString &command);

// A value in the GVariant text form that gsettings reads.
QString gvariantString(const QString &text);

struct Result {
    int exitCode = 0;
    QString out;
    QString err;
};

// What binding through the desktop's GlobalShortcuts portal needs of the
// program (KDE Plasma).
struct PortalBinding {
    // Whether the portal offers global shortcuts.
    std::function<bool()> offered;
    // Keeps the key (GTK form) for every later run; false with `why`.
    std::function<bool(const QString &key, QString *why)> store;
    enum class Asked { Bound, NotRunning, NoAnswer };
    // Asks the program running on this display to bind the kept key.
    std::function<Asked(QString *why)> askRunningProgram;
};

// Binds `key` to `program --board` on the desktop of `env`. GNOME's
// settings are written with `gsettings` (found on `env`'s PATH); on KDE
// Plasma `portal` is used when given and the portal offers global shortcuts,
// else the way to bind it by hand is printed. A text that is no key is
// refused with status 2 and not repeated (the command line says which).
Result bind(const QString &key, const QString &program, const QProcessEnvironment &env,
            const PortalBinding *portal = nullptr);

} // namespace KeyBinding
