// "Freeze the screen" as a global shortcut of the desktop's portal, against a
// stand-in portal on a private session bus: the session and the shortcut the
// program asks for (both ways portals take them: Plasma 5.27's CreateSession
// and the documented BindShortcuts), the freeze on our own shortcut only,
// a new key in a new session, a refusal, and `vellicor --bind-key` on KDE
// Plasma falling back to the printed way when no portal offers shortcuts.

#include "desktop/globalshortcuts.h"
#include "desktop/keybinding.h"
#include "missingtool.h"
#include "privatebus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

// Outside any unnamed namespace: QtDBus finds a slot's parameter types by
// their names, and Qt's name of a list of an unnamed namespace's type is not
// the one moc writes.
struct StandInShortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &arg, const StandInShortcut &s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, StandInShortcut &s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

Q_DECLARE_METATYPE(StandInShortcut)

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// How the stand-in takes the shortcuts.
enum class Kind {
    Documented, // CreateSession makes an empty session, BindShortcuts binds
    Plasma527, // CreateSession binds the shortcuts of its options
    Refusing, // CreateSession answers 2
};

// What the program asked of the portal.
struct Seen
{
    QVariantMap createOptions;
    int binds = 0;
    QString bindSession;
    QList<StandInShortcut> bound;
    QStringList closed;
};

class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    FakeSession(QString path, std::function<void(const QString &)> onClose)
        : m_path(std::move(path))
        , m_onClose(std::move(onClose))
    {
    }
public slots:
    void Close()
    {
        m_onClose(m_path);
        deleteLater();
    }

private:
    QString m_path;
    std::function<void(const QString &)> m_onClose;
};

// org.freedesktop.portal.GlobalShortcuts as a desktop offers it.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit FakePortal(const QDBusConnection &c)
        : m_conn(c)
    {
    }
    uint version() const { return 1; }

    void setKind(Kind k)
    {
        QMutexLocker lock(&m_mutex);
        m_kind = k;
        m_seen = Seen{};
    }
    Seen seen()
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        QMutexLocker lock(&m_mutex);
        m_seen.createOptions = options;
        const QString request = requestPath(options);
        const QString session = QStringLiteral("%1/session/%2/%3")
                                    .arg(kPortalPath, sender(), options.value(QStringLiteral("session_handle_token")).toString());
        QVariantMap results;
        uint response = 0;
        if (m_kind == Kind::Refusing) {
            response = 2;
        } else {
            results.insert(QStringLiteral("session_handle"), session);
            auto *object = new FakeSession(session, [this](const QString &path) {
                QMutexLocker closing(&m_mutex);
                m_seen.closed << path;
                // The path is free for the next session, as in the portal.
                m_conn.unregisterObject(path);
            });
            object->setParent(this);
            m_conn.registerObject(session, object, QDBusConnection::ExportAllSlots);
            if (m_kind == Kind::Plasma527) {
                // The shortcuts of the options, bound at once, as Plasma 5.27 does.
                m_seen.bound = qdbus_cast<QList<StandInShortcut>>(options.value(QStringLiteral("shortcuts")));
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(described(m_seen.bound)));
            }
        }
        answerLater(request, response, results);
        return QDBusObjectPath(request);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const QList<StandInShortcut> &shortcuts, const QString &,
                                  const QVariantMap &options)
    {
        QMutexLocker lock(&m_mutex);
        ++m_seen.binds;
        m_seen.bindSession = session.path();
        m_seen.bound = shortcuts;
        const QString request = requestPath(options);
        answerLater(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(described(shortcuts))}});
        return QDBusObjectPath(request);
    }

private:
    QString sender() const { return message().service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_')); }
    QString requestPath(const QVariantMap &options) const
    {
        return QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender(), options.value(QStringLiteral("handle_token")).toString());
    }
    static QList<StandInShortcut> described(QList<StandInShortcut> shortcuts)
    {
        for (StandInShortcut &s : shortcuts)
            s.properties = {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                            {QStringLiteral("trigger_description"), QStringLiteral("Meta+F12")}};
        return shortcuts;
    }
    // After the method's own answer, as the portal does.
    void answerLater(const QString &request, uint response, const QVariantMap &results)
    {
        QTimer::singleShot(10, this, [this, request, response, results] {
            QDBusMessage sig = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                          QStringLiteral("Response"));
            sig << response << results;
            m_conn.send(sig);
        });
    }

    QDBusConnection m_conn;
    QMutex m_mutex;
    Kind m_kind = Kind::Documented;
    Seen m_seen;
};

QDBusMessage activated(const QString &session, const QString &id)
{
    QDBusMessage sig = QDBusMessage::createSignal(kPortalPath, kInterface, QStringLiteral("Activated"));
    sig << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
    return sig;
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class GlobalShortcutsTest : public QObject
{
    Q_OBJECT

    PrivateBus m_bus;
    QThread m_thread;
    FakePortal *m_portal = nullptr;

    // A connection of our own, as the program has.
    QDBusConnection programBus(const QString &name)
    {
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }
    void portalOffered(bool on)
    {
        QDBusConnection portal(QStringLiteral("portal"));
        if (on) {
            QVERIFY(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
            QVERIFY(portal.registerObject(kPortalPath, m_portal,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        } else {
            portal.unregisterObject(kPortalPath);
            QVERIFY(portal.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
        }
    }

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<StandInShortcut>();
        qDBusRegisterMetaType<QList<StandInShortcut>>();
        if (!PrivateBus::installed())
            SKIP_OR_FAIL_IN_CI(QStringLiteral("dbus-daemon is not installed (scripts/deps.sh installs it)"));
        QVERIFY(m_bus.start());
        QDBusConnection portal = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("portal"));
        QVERIFY(portal.isConnected());
        // The portal answers from a thread of its own, as another process
        // would: offered() waits for it.
        m_portal = new FakePortal(portal);
        m_portal->moveToThread(&m_thread);
        m_thread.start();
        portalOffered(true);
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_portal;
        m_bus.stop();
    }

    void init() { m_portal->setKind(Kind::Documented); }

    // The session, and the shortcut with the key asked for, either in the
    // session's options (Plasma 5.27) or bound in it afterwards; a portal
    // that binds at CreateSession gets no BindShortcuts (Plasma 5.27's would
    // open System Settings at every start).
    void bindsOneShortcutInItsSession_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("binds");
        QTest::newRow("documented portal") << Kind::Documented << "LOGO+F12" << 1;
        QTest::newRow("Plasma 5.27") << Kind::Plasma527 << "CTRL+ALT+b" << 0;
    }
    void bindsOneShortcutInItsSession()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, trigger);
        QFETCH(int, binds);
        m_portal->setKind(kind);
        QDBusConnection bus = programBus(QStringLiteral("program-bind"));
        QString handle;
        {
            GlobalShortcuts shortcuts(bus);
            QSignalSpy bound(&shortcuts, &GlobalShortcuts::bound);
            QSignalSpy failed(&shortcuts, &GlobalShortcuts::failed);
            shortcuts.bind(trigger);
            QTRY_COMPARE(bound.size() + failed.size(), 1);
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
            QCOMPARE(bound.first().first().toString(), QStringLiteral("Meta+F12"));

            const Seen seen = m_portal->seen();
            const QString ownName = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
            QCOMPARE(shortcuts.sessionHandle(), QStringLiteral("/org/freedesktop/portal/desktop/session/%1/vellicor").arg(ownName));
            handle = shortcuts.sessionHandle();
            QCOMPARE(seen.createOptions.value(QStringLiteral("session_handle_token")).toString(), QStringLiteral("vellicor"));
            QCOMPARE(seen.binds, binds);
            if (binds)
                QCOMPARE(seen.bindSession, shortcuts.sessionHandle());
            QCOMPARE(seen.bound.size(), 1);
            QCOMPARE(seen.bound.first().id, GlobalShortcuts::shortcutId(trigger));
            QCOMPARE(seen.bound.first().properties.value(QStringLiteral("description")).toString(),
                     QStringLiteral("Freeze the screen"));
            QCOMPARE(seen.bound.first().properties.value(QStringLiteral("preferred_trigger")).toString(), trigger);
        }
        // The program's end closes its session.
        QTRY_VERIFY(m_portal->seen().closed.contains(handle));
        QDBusConnection::disconnectFromBus(QStringLiteral("program-bind"));
    }

    // Only our own shortcut in our own session, announced by the portal
    // itself, freezes the screen.
    void freezesOnItsOwnShortcutOnly_data()
    {
        QTest::addColumn<QString>("session"); // "ours" or a path
        QTest::addColumn<QString>("id"); // "ours" or an id
        QTest::addColumn<bool>("fromPortal");
        QTest::addColumn<bool>("freezes");
        QTest::newRow("ours") << "ours" << "ours" << true << true;
        QTest::newRow("another program's session")
            << "/org/freedesktop/portal/desktop/session/1_99/vellicor" << "ours" << true << false;
        QTest::newRow("another shortcut of the session") << "ours" << "freeze_LOGO_F11" << true << false;
        QTest::newRow("a stranger on the bus, in the portal's words") << "ours" << "ours" << false << false;
    }
    void freezesOnItsOwnShortcutOnly()
    {
        QFETCH(QString, session);
        QFETCH(QString, id);
        QFETCH(bool, fromPortal);
        QFETCH(bool, freezes);
        // The program's own connection, made on a thread of its own.
        QDBusConnection bus = GlobalShortcuts::sessionBus(5000);
        QVERIFY(bus.isConnected());
        QDBusConnection stranger = programBus(QStringLiteral("stranger"));
        {
            GlobalShortcuts shortcuts(bus);
            QSignalSpy bound(&shortcuts, &GlobalShortcuts::bound);
            QSignalSpy freeze(&shortcuts, &GlobalShortcuts::freeze);
            shortcuts.bind(QStringLiteral("LOGO+F12"));
            QTRY_COMPARE(bound.size(), 1);
            const QString ours = shortcuts.sessionHandle();
            const QString ourId = GlobalShortcuts::shortcutId(QStringLiteral("LOGO+F12"));
            const QDBusMessage sig = activated(session == QLatin1String("ours") ? ours : session,
                                               id == QLatin1String("ours") ? ourId : id);
            QDBusConnection portal(QStringLiteral("portal"));
            QVERIFY((fromPortal ? portal : stranger).send(sig));
            // The bus delivers in order: once the portal's own press of our
            // shortcut has come, the one before it has been seen too.
            const auto flush = [](QDBusConnection &c) {
                c.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
            };
            flush(fromPortal ? portal : stranger);
            QVERIFY(portal.send(activated(ours, ourId)));
            QTRY_COMPARE(freeze.size(), freezes ? 2 : 1);
            QTest::qWait(50);
            QCOMPARE(freeze.size(), freezes ? 2 : 1);
        }
        QDBusConnection::disconnectFromBus(bus.name());
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    // A new key: the old session goes, the new one holds the new shortcut,
    // and the old session's or the old key's presses freeze nothing.
    void aNewKeyIsANewSession()
    {
        QDBusConnection bus = programBus(QStringLiteral("program-rebind"));
        GlobalShortcuts shortcuts(bus);
        QSignalSpy bound(&shortcuts, &GlobalShortcuts::bound);
        QSignalSpy freeze(&shortcuts, &GlobalShortcuts::freeze);
        shortcuts.bind(QStringLiteral("LOGO+F12"));
        QTRY_COMPARE(bound.size(), 1);
        const QString first = shortcuts.sessionHandle();
        // The same key again keeps the session.
        shortcuts.bind(QStringLiteral("LOGO+F12"));
        QTest::qWait(100);
        QCOMPARE(bound.size(), 1);
        // (Earlier tests' programs may still be closing theirs.)
        QVERIFY(!m_portal->seen().closed.contains(first));

        shortcuts.bind(QStringLiteral("CTRL+ALT+f"));
        QTRY_COMPARE(bound.size(), 2);
        const Seen seen = m_portal->seen();
        QCOMPARE(seen.closed.count(first), 1);
        QCOMPARE(seen.bound.first().properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+f"));
        QDBusConnection portal(QStringLiteral("portal"));
        portal.send(activated(shortcuts.sessionHandle(), GlobalShortcuts::shortcutId(QStringLiteral("LOGO+F12"))));
        portal.send(activated(shortcuts.sessionHandle(), GlobalShortcuts::shortcutId(QStringLiteral("CTRL+ALT+f"))));
        QTRY_COMPARE(freeze.size(), 1);
        QTest::qWait(50);
        QCOMPARE(freeze.size(), 1);
    }

    // A key asked for while the portal has not answered for the first: the
    // second waits, then replaces the first.
    void aKeyWhileTheSessionIsMade()
    {
        QDBusConnection bus = programBus(QStringLiteral("program-hurry"));
        GlobalShortcuts shortcuts(bus);
        QSignalSpy bound(&shortcuts, &GlobalShortcuts::bound);
        QSignalSpy freeze(&shortcuts, &GlobalShortcuts::freeze);
        shortcuts.bind(QStringLiteral("LOGO+F12"));
        shortcuts.bind(QStringLiteral("LOGO+F12"));
        shortcuts.bind(QStringLiteral("CTRL+ALT+f"));
        // The first session goes before its shortcut is bound: one key is
        // bound, the second, in the one session left.
        QTRY_COMPARE(bound.size(), 1);
        const Seen seen = m_portal->seen();
        QCOMPARE(seen.closed.count(shortcuts.sessionHandle()), 1);
        QCOMPARE(seen.binds, 1);
        QCOMPARE(seen.bound.first().properties.value(QStringLiteral("preferred_trigger")).toString(),
                 QStringLiteral("CTRL+ALT+f"));
        QTest::qWait(100);
        QCOMPARE(bound.size(), 1);
        QDBusConnection portal(QStringLiteral("portal"));
        portal.send(activated(shortcuts.sessionHandle(), GlobalShortcuts::shortcutId(QStringLiteral("CTRL+ALT+f"))));
        QTRY_COMPARE(freeze.size(), 1);
    }

    void refusedIsSaid()
    {
        m_portal->setKind(Kind::Refusing);
        QDBusConnection bus = programBus(QStringLiteral("program-refused"));
        GlobalShortcuts shortcuts(bus);
        QSignalSpy bound(&shortcuts, &GlobalShortcuts::bound);
        QSignalSpy failed(&shortcuts, &GlobalShortcuts::failed);
        shortcuts.bind(QStringLiteral("LOGO+F12"));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(bound.size(), 0);
        QVERIFY(shortcuts.sessionHandle().isEmpty());
    }

    // `vellicor --bind-key` on KDE Plasma: with the portal's shortcuts the
    // key is kept and the running program asked; without them the way to
    // bind it by hand is printed, and nothing is kept.
    void bindKeyOnPlasma_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<int>("asked"); // PortalBinding::Asked
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("portal, program running") << true << int(KeyBinding::PortalBinding::Asked::Bound) << 0
                                                 << "<Super>F12 now freezes the screen while Vellicor runs";
        QTest::newRow("portal, no program") << true << int(KeyBinding::PortalBinding::Asked::NotRunning) << 0
                                            << "it takes effect when Vellicor starts";
        QTest::newRow("portal, program does not answer") << true << int(KeyBinding::PortalBinding::Asked::NoAnswer) << 1
                                                         << "is kept for Vellicor";
        QTest::newRow("no portal") << false << 0 << 0 << "System Settings, Shortcuts, Add Command";
    }
    void bindKeyOnPlasma()
    {
        QFETCH(bool, portal);
        QFETCH(int, asked);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        if (!portal)
            portalOffered(false);
        const QDBusConnection bus = GlobalShortcuts::sessionBus(5000);
        QVERIFY(bus.isConnected());
        QStringList kept;
        int askedTimes = 0;
        KeyBinding::PortalBinding binding;
        binding.offered = [&] { return GlobalShortcuts::offered(bus, 5000); };
        binding.store = [&](const QString &key, QString *) {
            kept << key;
            return true;
        };
        binding.askRunningProgram = [&](QString *why) {
            ++askedTimes;
            *why = QStringLiteral("no answer");
            return KeyBinding::PortalBinding::Asked(asked);
        };
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        const KeyBinding::Result r = KeyBinding::bind(QStringLiteral("<Super>F12"), QStringLiteral("/usr/bin/vellicor"), env, &binding);
        if (!portal)
            portalOffered(true);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        QCOMPARE(kept, portal ? QStringList{QStringLiteral("<Super>F12")} : QStringList());
        QCOMPARE(askedTimes, portal ? 1 : 0);
        if (!portal)
            QVERIFY2(r.out.contains(QStringLiteral("/usr/bin/vellicor --board")), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(GlobalShortcutsTest)
#include "tst_globalshortcuts.moc"
