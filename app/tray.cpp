#include "app/tray.h"

#include "desktop/runtime.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

Tray::Tray(const QIcon &icon, Perform perform, QObject *parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(icon, this))
{
    const auto add = [this, perform](const QString &caption, CommandLine::Action action) {
        connect(m_menu->addAction(caption), &QAction::triggered, this,
                [perform, action] { perform({action, {}}); });
    };
    // The monitor under the pointer, as the freeze key freezes.
    add(tr("冻结屏幕"), CommandLine::Action::Board);
    add(tr("显示使用说明"), CommandLine::Action::Show);
    add(tr("退出程序"), CommandLine::Action::Quit);
    m_icon->setToolTip(Runtime::kAppTitle);
    m_icon->setContextMenu(m_menu.get());
    // A click on the icon is a look for the program: the card (or the board)
    // comes up. The menu's own click (Context) opens the menu only.
    connect(m_icon, &QSystemTrayIcon::activated, this, [perform](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            perform({CommandLine::Action::Show, {}});
    });
}

Tray::~Tray() = default;

Tray *Tray::showIfAvailable(const QIcon &icon, Perform perform, QObject *parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    auto *tray = new Tray(icon, std::move(perform), parent);
    tray->m_icon->show();
    return tray;
}
