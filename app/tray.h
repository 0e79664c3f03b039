#pragma once
// The icon in the desktop's tray, where the desktop shows one: a way back to
// a program whose card is hidden behind a full-screen window. Its menu and
// its click make the requests a later start would (see app/requests.h).

#include "app/commandline.h"

#include <QObject>
#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

class Tray : public QObject
{
    Q_OBJECT
public:
    // Runs a request as the program runs one handed over by a later start.
    using Perform = std::function<void(const CommandLine::Request &)>;

    Tray(const QIcon &icon, Perform perform, QObject *parent);
    ~Tray() override;

    // The icon on the desktop's tray, or nothing where it has none (then
    // nothing is made at all).
    static Tray *showIfAvailable(const QIcon &icon, Perform perform, QObject *parent);

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu.get(); }

private:
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon;
};
