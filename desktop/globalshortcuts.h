#pragma once
// "Freeze the screen" as a global shortcut of the desktop's portal
// (org.freedesktop.portal.GlobalShortcuts, which KDE Plasma 5.27 and later
// offer). The desktop keeps such a shortcut only while the session that
// bound it is open, so the running program holds one: it creates a session,
// binds one shortcut in it and says freeze() whenever the portal reports
// that shortcut activated for that session.
//
// Plasma 5.27 takes the shortcuts when the session is created (its
// BindShortcuts only opens System Settings) and keeps the key it once stored
// for a shortcut over the key asked for later; newer portals take them with
// BindShortcuts and may ask the user first. So the shortcuts go with
// CreateSession, BindShortcuts follows only when the new session does not
// have them yet, and the shortcut's id names its key (shortcutId()): a new
// key is a new shortcut, which the desktop binds as asked, while a key the
// user changed afterwards in the desktop's settings stays theirs.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class GlobalShortcuts : public QObject
{
    Q_OBJECT
public:
    // Talks to the portal on `bus`.
    explicit GlobalShortcuts(QDBusConnection bus, QObject *parent = nullptr);
    ~GlobalShortcuts() override;

    // A connection of its own to the session bus; disconnected when there is
    // none or it did not answer within `timeoutMs`.
    static QDBusConnection sessionBus(int timeoutMs);
    // Whether the desktop's portal on `bus` offers global shortcuts.
    // Blocks for at most `timeoutMs`.
    static bool offered(const QDBusConnection &bus, int timeoutMs);
    // The id of the shortcut that freezes the screen on `trigger`.
    static QString shortcutId(const QString &trigger);

    // Binds "Freeze the screen" to `trigger`, a key in the XDG shortcut form
    // ("LOGO+F12"): the session held so far is closed and a new one made.
    void bind(const QString &trigger);

    // The session the portal made for us; empty until it answered.
    QString sessionHandle() const { return m_session; }

signals:
    // The shortcut was pressed.
    void freeze();
    // The desktop holds the shortcut: `triggerDescription` says the key as
    // the desktop shows it (may be empty).
    void bound(const QString &triggerDescription);
    // The portal refused or failed: the shortcut does not work.
    void failed(const QString &why);

private slots:
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp, const QVariantMap &options);

private:
    // Calls `method` on the portal with a request token in `options` and
    // hands the Response of that request to `then`.
    void request(const QString &method, QList<QVariant> arguments, QVariantMap options,
                 std::function<void(uint, const QVariantMap &)> then);
    void created(uint generation, uint response, const QVariantMap &results);
    void closeSession();
    QVariant shortcutList() const;
    // Whether the `shortcuts` result (a(sa{sv})) holds our shortcut; its
    // trigger description goes to `trigger`.
    bool holdsOurs(const QVariant &shortcuts, QString *trigger) const;

    QDBusConnection m_bus;
    QString m_trigger;
    QString m_session;
    uint m_generation = 0; // each bind() starts a new one; old answers are dropped
    uint m_requests = 0;
    bool m_listening = false; // to the portal's Activated
    bool m_creating = false; // a session asked for, not answered yet
    QString m_wanted; // the key asked for meanwhile
};
