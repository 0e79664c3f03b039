#include "desktop/globalshortcuts.h"

#include "desktop/portalbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using PortalBus::kPath;
using PortalBus::kService;
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
// The last element of our session's path. Plasma 5.27 names the shortcuts'
// group in its settings after it (for a program outside a sandbox), so it
// stays the same from run to run.
const QString kSessionToken = QStringLiteral("vellicor");
const QString kDescription = QStringLiteral("Freeze the screen");

// One element of a(sa{sv}): a shortcut's id and its properties. (Its name is
// the type's name for Qt's meta types, which are looked up by name: it must
// be unique in the program.)
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &arg, const PortalShortcut &s)
{
    arg.beginStructure();
    arg << s.id << s.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, PortalShortcut &s)
{
    arg.beginStructure();
    arg >> s.id >> s.properties;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace {

// Waits for the Response of one request and hands it on once.
class ResponseWaiter : public QObject
{
    Q_OBJECT
public:
    ResponseWaiter(QDBusConnection bus, QString path, std::function<void(uint, const QVariantMap &)> then,
                   QObject *parent)
        : QObject(parent)
        , m_bus(std::move(bus))
        , m_path(std::move(path))
        , m_then(std::move(then))
    {
    }
    // Only the portal itself may answer: the bus checks the sender against
    // the owner of its name.
    bool listen()
    {
        return m_bus.connect(kService, m_path, PortalBus::kRequest, PortalBus::kResponse, this,
                             SLOT(onResponse(uint, QVariantMap)));
    }
    void fail(const QString &why)
    {
        stop();
        m_then(2, {{QStringLiteral("error"), why}});
    }

public slots:
    void onResponse(uint response, const QVariantMap &results)
    {
        stop();
        m_then(response, results);
    }

private:
    void stop()
    {
        m_bus.disconnect(kService, m_path, PortalBus::kRequest, PortalBus::kResponse, this,
                         SLOT(onResponse(uint, QVariantMap)));
        deleteLater();
    }

    QDBusConnection m_bus;
    QString m_path;
    std::function<void(uint, const QVariantMap &)> m_then;
};

QString pathString(const QVariant &v)
{
    return v.canConvert<QDBusObjectPath>() ? v.value<QDBusObjectPath>().path() : v.toString();
}

} // namespace

GlobalShortcuts::GlobalShortcuts(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // The Activated slot's types are found by their names, which Qt knows
    // only once they are registered.
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Only the portal's own signals reach us (the bus checks the sender);
    // onActivated() checks the session and the shortcut.
    m_listening = m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                                SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

GlobalShortcuts::~GlobalShortcuts()
{
    closeSession();
}

QDBusConnection GlobalShortcuts::sessionBus(int timeoutMs)
{
    const QString name = QStringLiteral("vellicor-shortcuts");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection(name);
    // On a thread of its own: a bus that accepts and never answers costs no
    // more than the time given.
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable done;
        bool connected = false;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, name] {
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        std::lock_guard lock(pending->mutex);
        pending->connected = true;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    // Looked up by its name: disconnected while the thread has none yet.
    pending->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->connected; });
    return QDBusConnection(name);
}

bool GlobalShortcuts::offered(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    // The portal starts on demand where the bus knows it.
    const QDBusMessage reply = bus.call(PortalBus::versionQuery(kInterface), QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= 1;
}

QString GlobalShortcuts::shortcutId(const QString &trigger)
{
    QString id = QStringLiteral("freeze");
    for (const QString &part : trigger.split(QLatin1Char('+')))
        id += QLatin1Char('_') + part;
    return id;
}

void GlobalShortcuts::bind(const QString &trigger)
{
    // The same key in a session that holds it: nothing to do. (A session
    // closed and made again with the same shortcut could lose it in Plasma
    // 5.27, which lets go of the old session's shortcut after the new one
    // took it.)
    if (trigger == m_trigger && (!m_session.isEmpty() || m_creating))
        return;
    // One session at a time: its path is ours alone, so a second one waits
    // until the portal has answered for the first.
    if (m_creating) {
        m_wanted = trigger;
        return;
    }
    closeSession();
    m_trigger = trigger;
    const uint generation = ++m_generation;
    if (!m_listening) {
        emit failed(QStringLiteral("the desktop's shortcuts cannot be heard on the session bus"));
        return;
    }
    QVariantMap options{{QStringLiteral("session_handle_token"), kSessionToken},
                        {QStringLiteral("shortcuts"), shortcutList()}};
    m_creating = true;
    request(QStringLiteral("CreateSession"), {}, options,
            [this, generation](uint response, const QVariantMap &results) {
                m_creating = false;
                const QString wanted = std::exchange(m_wanted, QString());
                if (wanted.isEmpty() || wanted == m_trigger) {
                    created(generation, response, results);
                    return;
                }
                // Another key was asked for meanwhile: this session goes
                // (bind() closes it) and the next is made.
                if (response == 0)
                    m_session = pathString(results.value(QStringLiteral("session_handle")));
                bind(wanted);
            });
}

void GlobalShortcuts::created(uint generation, uint response, const QVariantMap &results)
{
    if (generation != m_generation)
        return;
    if (response != 0) {
        emit failed(results.value(QStringLiteral("error"),
                                  QStringLiteral("the desktop's portal made no session (answer %1)").arg(response))
                        .toString());
        return;
    }
    m_session = pathString(results.value(QStringLiteral("session_handle")));
    if (!m_session.startsWith(QLatin1Char('/'))) {
        m_session.clear();
        emit failed(QStringLiteral("the desktop's portal named no session"));
        return;
    }
    QString description;
    if (holdsOurs(results.value(QStringLiteral("shortcuts")), &description)) {
        emit bound(description);
        return;
    }
    request(QStringLiteral("BindShortcuts"), {QVariant::fromValue(QDBusObjectPath(m_session)), shortcutList(), QString()},
            {}, [this, generation](uint answer, const QVariantMap &bindResults) {
                if (generation != m_generation)
                    return;
                QString trigger;
                if (answer == 0 && holdsOurs(bindResults.value(QStringLiteral("shortcuts")), &trigger))
                    emit bound(trigger);
                else
                    emit failed(answer == 1 ? QStringLiteral("the key was not accepted on the desktop")
                                            : bindResults
                                                  .value(QStringLiteral("error"),
                                                         QStringLiteral("the desktop's portal did not bind the key"))
                                                  .toString());
            });
}

void GlobalShortcuts::request(const QString &method, QList<QVariant> arguments, QVariantMap options,
                              std::function<void(uint, const QVariantMap &)> then)
{
    const QString token = QStringLiteral("vellicor%1").arg(++m_requests);
    auto *waiter = new ResponseWaiter(m_bus, PortalBus::requestPath(m_bus, token), std::move(then), this);
    if (!waiter->listen()) {
        waiter->fail(QStringLiteral("cannot listen to the desktop's portal"));
        return;
    }
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments << options);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [waiter = QPointer(waiter), watcher, method] {
        watcher->deleteLater();
        if (watcher->isError() && waiter)
            waiter->fail(QStringLiteral("%1: %2").arg(method, watcher->error().message()));
    });
}

void GlobalShortcuts::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
    m_session.clear();
}

QVariant GlobalShortcuts::shortcutList() const
{
    const QList<PortalShortcut> list{{shortcutId(m_trigger),
                                {{QStringLiteral("description"), kDescription},
                                 {QStringLiteral("preferred_trigger"), m_trigger}}}};
    return QVariant::fromValue(list);
}

bool GlobalShortcuts::holdsOurs(const QVariant &shortcuts, QString *trigger) const
{
    if (!shortcuts.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument arg = shortcuts.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(sa{sv})"))
        return false;
    QList<PortalShortcut> list;
    arg >> list;
    for (const PortalShortcut &s : list) {
        if (s.id == shortcutId(m_trigger)) {
            *trigger = s.properties.value(QStringLiteral("trigger_description")).toString();
            return true;
        }
    }
    return false;
}

void GlobalShortcuts::onActivated(const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // Another program's session, or a shortcut of ours that is no longer
    // asked for, freezes nothing.
    if (m_session.isEmpty() || session.path() != m_session || id != shortcutId(m_trigger))
        return;
    emit freeze();
}

#include "globalshortcuts.moc"
