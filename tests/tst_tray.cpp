// The tray's icon: its menu and its click make the program's own requests,
// and where the desktop has no tray nothing is made.

#include "app/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

// The requests a tray asked for, in order.
struct Asked
{
    QList<CommandLine::Action> actions;
    Tray::Perform perform()
    {
        return [this](const CommandLine::Request &request) {
            QVERIFY(request.monitor.isEmpty());
            actions << request.action;
        };
    }
};

} // namespace

class tst_Tray : public QObject
{
    Q_OBJECT
private slots:
    void menuItemsMakeTheRequests_data();
    void menuItemsMakeTheRequests();
    void clickShowsTheCard_data();
    void clickShowsTheCard();
    void nothingWithoutATray();
};

void tst_Tray::menuItemsMakeTheRequests_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<CommandLine::Action>("action");
    // The freeze takes the monitor under the pointer, as the freeze key does.
    QTest::newRow("freeze") << 0 << QStringLiteral("冻结屏幕") << CommandLine::Action::Board;
    QTest::newRow("show") << 1 << QStringLiteral("显示使用说明") << CommandLine::Action::Show;
    QTest::newRow("quit") << 2 << QStringLiteral("退出程序") << CommandLine::Action::Quit;
}

void tst_Tray::menuItemsMakeTheRequests()
{
    QFETCH(int, item);
    QFETCH(QString, caption);
    QFETCH(CommandLine::Action, action);
    Asked asked;
    QObject owner;
    Tray tray(QIcon(), asked.perform(), &owner);
    QCOMPARE(tray.icon()->contextMenu(), tray.menu());
    const QList<QAction *> items = tray.menu()->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[item]->text(), caption);
    items[item]->trigger();
    QCOMPARE(asked.actions, QList<CommandLine::Action>{action});
}

void tst_Tray::clickShowsTheCard_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("shows");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    // The right button opens the menu only; a double click's first click
    // has shown the card already.
    QTest::newRow("menu") << QSystemTrayIcon::Context << false;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << false;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
}

void tst_Tray::clickShowsTheCard()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, shows);
    Asked asked;
    QObject owner;
    Tray tray(QIcon(), asked.perform(), &owner);
    emit tray.icon()->activated(reason);
    const QList<CommandLine::Action> expected =
        shows ? QList<CommandLine::Action>{CommandLine::Action::Show} : QList<CommandLine::Action>{};
    QCOMPARE(asked.actions, expected);
}

void tst_Tray::nothingWithoutATray()
{
    // The offscreen platform, like a desktop without a tray, has none.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    Asked asked;
    QObject owner;
    QVERIFY(!Tray::showIfAvailable(QIcon(), asked.perform(), &owner));
    QVERIFY(owner.children().isEmpty());
}

QTEST_MAIN(tst_Tray)
#include "tst_tray.moc"
