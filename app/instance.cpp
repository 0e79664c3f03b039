#include "app/instance.h"

#include "app/handover.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A request is one word and a newline; the answer "ok" and a newline.
constexpr int kMaxRequest = 128; // a word and a monitor's name
// A client that connects and says nothing is let go after this long.
constexpr int kIdleClientMs = 5000;
// At most this many connections at once. A later start is answered within
// a millisecond of connecting, so more than a few at a time only come from
// something that holds connections open; each costs a descriptor and a
// notifier, and the program's own (the display, the bus, shared memory)
// must not run short. A new connection beyond them lets the oldest go, so
// that connections held open never keep a later start waiting.
constexpr int kMaxClients = 16;
// Out of descriptors with no connection to let go, the program looks at its
// queue again after this long.
constexpr int kNoDescriptorMs = 250;

bool isNoAnswer(const QDBusMessage &reply)
{
    return reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// Connects to the session bus on a thread of its own, so that a bus which
// accepts and never answers costs no more than `timeoutMs`. Nothing when the
// time ran out; a disconnected connection when there is no usable bus.
std::optional<QDBusConnection> connectSessionBus(const QString &name, int timeoutMs)
{
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QDBusConnection> connection;
    };
    auto pending = std::make_shared<Pending>();
    std::thread([pending, name] {
        QDBusConnection c = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        std::lock_guard lock(pending->mutex);
        pending->connection = c;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    pending->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->connection.has_value(); });
    return pending->connection;
}

// One connection of a later start: a line in, an answer out.
class Client : public QObject
{
public:
    Client(int fd, QObject *parent, std::function<QString(const CommandLine::Request &)> handler)
        : QObject(parent)
        , m_fd(fd)
        , m_handler(std::move(handler))
    {
        m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_readable, &QSocketNotifier::activated, this, &Client::read);
        QTimer::singleShot(kIdleClientMs, this, &Client::finish);
    }
    ~Client() override { ::close(m_fd); }

private:
    void read()
    {
        char buf[kMaxRequest + 1];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        m_line.append(buf, n);
        const qsizetype end = m_line.indexOf('\n');
        if (end < 0) {
            if (m_line.size() > kMaxRequest)
                finish();
            return;
        }
        const std::optional<CommandLine::Request> request = CommandLine::requestFromLine(m_line.left(end));
        // The caller waits for the answer with the connection open. Closed,
        // it has given up (this program was stopped, or busy for longer than
        // the caller waits): what it asked for is no longer wanted.
        if (callerGone()) {
            finish();
            return;
        }
        QByteArray answer = "unknown\n";
        if (request) {
            const QString refused = m_handler ? m_handler(*request) : QString();
            const qsizetype room = qsizetype(HandOver::kMaxAnswer) - 16;
            answer = refused.isEmpty() ? QByteArray("ok\n")
                                       : "refused " + refused.toUtf8().replace('\n', ' ').left(room) + '\n';
        }
        (void)::send(m_fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        finish();
    }
    bool callerGone() const
    {
        pollfd p {m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }
    void finish()
    {
        m_readable->setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier *m_readable;
    QByteArray m_line;
    std::function<QString(const CommandLine::Request &)> m_handler;
};

} // namespace

// The object the session bus calls: the interface's methods are the table
// of requests' own. Each answers at once and leaves the work to the
// program's own event loop; called in the thread the object lives in, the
// program's own.
class InstanceBusObject : public QDBusVirtualObject
{
public:
    // `handler` takes a request or says why not.
    InstanceBusObject(QString display, std::function<QString(const CommandLine::Request &)> handler)
        : m_display(std::move(display))
        , m_handler(std::move(handler))
    { }

    QString introspect(const QString &) const override
    {
        QString xml = QStringLiteral("  <interface name=\"%1\">\n"
                                     "    <property name=\"Display\" type=\"s\" access=\"read\"/>\n")
                          .arg(kBusInterface);
        for (const Requests::Row &row : Requests::rows()) {
            if (!row.method.empty())
                xml += QStringLiteral("    <method name=\"%1\">\n"
                                      "    </method>\n")
                           .arg(QLatin1StringView(row.method));
            if (!row.methodWithArgument.empty())
                xml += QStringLiteral("    <method name=\"%1\">\n"
                                      "      <arg name=\"%2\" type=\"s\" direction=\"in\"/>\n"
                                      "    </method>\n")
                           .arg(QLatin1StringView(row.methodWithArgument), argumentName(row.argument));
        }
        return xml + QStringLiteral("  </interface>\n");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString interface = message.interface();
        if (interface == kPropertiesInterface || (interface.isEmpty() && isPropertyCall(message)))
            return answerProperty(message, connection);
        if (!interface.isEmpty() && interface != kBusInterface)
            return false;
        bool withArgument = false;
        const Requests::Row *row = Requests::rowOfMethod(message.member().toStdString(), &withArgument);
        if (!row || message.signature() != (withArgument ? QLatin1String("s") : QLatin1String(""))) {
            // Introspection and the like, or no such method.
            if (interface.isEmpty())
                return false;
            connection.send(message.createErrorReply(
                QDBusError::UnknownMethod, QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                                               .arg(message.member(), interface, message.path(), message.signature())));
            return true;
        }
        if (callerGaveUp(message, connection))
            return true;
        const CommandLine::Request request{row->verb, withArgument ? message.arguments().value(0).toString() : QString()};
        if (row->endsProgram) {
            // The program ends at once, before the answer would have left:
            // it is sent first, and waited for until the bus has read it (the
            // bus answers a call only after everything sent before it).
            if (message.isReplyRequired()) {
                connection.send(message.createReply());
                connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                               QStringLiteral("/org/freedesktop/DBus"),
                                                               QStringLiteral("org.freedesktop.DBus.Peer"),
                                                               QStringLiteral("Ping")),
                                QDBus::Block, 1000);
            }
            m_handler(request);
            return true;
        }
        const QString refused = m_handler(request);
        if (!refused.isEmpty())
            connection.send(message.createErrorReply(QStringLiteral("org.vellicor.Vellicor.Error.Refused"), refused));
        else if (message.isReplyRequired())
            connection.send(message.createReply());
        return true;
    }

private:
    static inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

    static QString argumentName(Requests::Argument argument)
    {
        return argument == Requests::Argument::Monitor ? QStringLiteral("monitor") : QStringLiteral("argument");
    }

    static bool isPropertyCall(const QDBusMessage &message)
    {
        const QString member = message.member(), signature = message.signature();
        return (member == QLatin1String("Get") && signature == QLatin1String("ss"))
            || (member == QLatin1String("GetAll") && signature == QLatin1String("s"))
            || (member == QLatin1String("Set") && signature == QLatin1String("ssv"));
    }

    // The one property, Display (read only).
    bool answerProperty(const QDBusMessage &message, const QDBusConnection &connection) const
    {
        if (!isPropertyCall(message))
            return false;
        const QList<QVariant> arguments = message.arguments();
        const QString interface = arguments.value(0).toString();
        const QString name = message.member() == QLatin1String("GetAll") ? QString() : arguments.value(1).toString();
        QDBusMessage reply;
        if (!interface.isEmpty() && interface != kBusInterface)
            reply = message.createErrorReply(QDBusError::UnknownInterface,
                                             QStringLiteral("Interface %1 was not found in object %2").arg(interface, message.path()));
        else if (message.member() == QLatin1String("GetAll"))
            reply = message.createReply(QVariant::fromValue(QVariantMap{{QStringLiteral("Display"), m_display}}));
        else if (name != QLatin1String("Display"))
            reply = message.createErrorReply(QDBusError::UnknownProperty,
                                             QStringLiteral("Property %1 was not found in object %2").arg(name, message.path()));
        else if (message.member() == QLatin1String("Set"))
            reply = message.createErrorReply(QDBusError::PropertyReadOnly,
                                             QStringLiteral("Property %1.%2 is read-only").arg(kBusInterface, name));
        else
            reply = message.createReply(QVariant::fromValue(QDBusVariant(m_display)));
        connection.send(reply);
        return true;
    }

    bool callerGaveUp(const QDBusMessage &message, const QDBusConnection &connection) const
    {
        // A caller that waits for the answer and has left the bus meanwhile
        // gave up on it: this program was stopped or busy for longer than it
        // waited. A call that asks for no answer (dbus-send without
        // --print-reply) has nobody to wait and always counts.
        if (!message.isReplyRequired() || message.service().isEmpty())
            return false;
        QDBusMessage has = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        has << message.service();
        const QDBusMessage reply = connection.call(has, QDBus::Block, 1000);
        // Nobody to answer.
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().value(0).toBool();
    }

    QString m_display;
    std::function<QString(const CommandLine::Request &)> m_handler;
};

struct Instance::BusThread
{
    std::thread thread;
    std::atomic<bool> finished{false};
};

Instance::Instance(QString display)
    : m_display(std::move(display))
{ }

Instance::~Instance()
{
    if (m_busThread) {
        if (m_busThread->finished) {
            m_busThread->thread.join();
        } else {
            // Still waiting for a bus that does not answer: leave it, and
            // the object it may yet register, to the end of the process.
            m_busThread->thread.detach();
            (void)m_busThread.release();
            (void)m_busObject.release();
        }
    }
    if (m_listenFd >= 0) {
        delete m_listening;
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString Instance::currentDisplay()
{
    return QString::fromStdString(HandOver::currentDisplay());
}

QString Instance::canonicalDisplay(const QString &x)
{
    return QString::fromStdString(HandOver::canonicalDisplay(x.toStdString()));
}

QString Instance::fileKey(const QString &display)
{
    return QString::fromStdString(HandOver::fileKey(display.toStdString()));
}

QString Instance::busName(const QString &display)
{
    // Each byte that may not stand in a bus name is written as _ and two hex
    // digits, so that two displays never share a name.
    QString name = kBusName + QStringLiteral(".Display");
    for (const char c : display.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += QLatin1Char(c);
        else
            name += QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
    }
    // The bus allows 255 characters.
    return name.size() <= 255 ? name : QString();
}

bool Instance::runtimeFolderUsable()
{
    return HandOver::runtimeFolderUsable();
}

QString Instance::runtimeDirectory(QString *error)
{
    std::string why;
    const std::string dir = HandOver::runtimeDirectory(true, &why);
    if (dir.empty())
        *error = QString::fromStdString(why);
    return QString::fromStdString(dir);
}

QString Instance::socketPath() const
{
    return QString::fromStdString(HandOver::socketPath(m_dir.toStdString(), m_display.toStdString()));
}

Instance::Claim Instance::claim(QString *error)
{
    m_dir = runtimeDirectory(error);
    if (m_dir.isEmpty())
        return Claim::Failed;
    const QByteArray lockPath = QFile::encodeName(m_dir + QLatin1Char('/') + fileKey(m_display) + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
        return Claim::Failed;
    }
    // The kernel drops the lock with the process, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Claim::Taken;
    }
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK)
        return Claim::Held;
    *error = QStringLiteral("cannot lock %1: %2").arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(e)));
    return Claim::Failed;
}

void Instance::serve(std::function<QString(const CommandLine::Request &)> handler)
{
    m_handler = std::move(handler);
    if (m_lockFd < 0)
        return;
    // Whatever socket lies there is a crashed run's: we hold the lock.
    const QString path = socketPath();
    const QByteArray file = QFile::encodeName(path);
    ::unlink(file.constData());
    sockaddr_un addr;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && HandOver::socketAddress(path.toStdString(), &addr)
        && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::chmod(file.constData(), 0600) == 0
        && ::listen(fd, 16) == 0) {
        m_listenFd = fd;
        m_listening = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(m_listening, &QSocketNotifier::activated, this, &Instance::acceptConnections);
    } else {
        qWarning("vellicor: cannot listen on %s: %s", qPrintable(path), std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
    }
    connectBus();
}

void Instance::acceptConnections()
{
    for (;;) {
        if (m_clients.size() >= size_t(kMaxClients))
            dropOldestClient();
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0 && errno == ECONNABORTED)
            continue;
        if (client < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
            // A silent connection's descriptor is the one to give up.
            if (!m_clients.empty()) {
                dropOldestClient();
                continue;
            }
            // The connection stays queued and the socket ready: rather than
            // be woken for it again at once, wait a moment.
            m_listening->setEnabled(false);
            if (!m_noDescriptor) {
                m_noDescriptor = new QTimer(this);
                m_noDescriptor->setSingleShot(true);
                connect(m_noDescriptor, &QTimer::timeout, this, [this] { m_listening->setEnabled(true); });
            }
            m_noDescriptor->start(kNoDescriptorMs);
            return;
        }
        if (client < 0)
            return;
        // Only this user's own programs may ask.
        ucred peer {};
        socklen_t len = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
            ::close(client);
            continue;
        }
        QObject *c = new Client(client, this, [this](const CommandLine::Request &request) {
            return m_handler ? m_handler(request) : QString();
        });
        m_clients.push_back(c);
        // Emitted once the descriptor is closed.
        connect(c, &QObject::destroyed, this, [this, c] { std::erase(m_clients, c); });
    }
}

void Instance::dropOldestClient()
{
    // A client is answered as soon as its line is in, so every connection
    // kept is one that has said nothing yet: the oldest has waited longest.
    delete m_clients.front();
}

void Instance::connectBus()
{
    // Without a session bus address, libdbus would start a bus of its own
    // for the display; the socket does the job then.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    m_busObject = std::make_unique<InstanceBusObject>(m_display, [this](const CommandLine::Request &request) {
        return m_handler ? m_handler(request) : QString();
    });
    // On a thread of its own: a bus that does not answer never holds up
    // the card.
    m_busThread = std::make_unique<BusThread>();
    InstanceBusObject *object = m_busObject.get();
    BusThread *self = m_busThread.get();
    const QString displayName = busName(m_display);
    self->thread = std::thread([object, self, displayName] {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("vellicor"));
        if (bus.isConnected() && bus.registerVirtualObject(kBusPath, object)) {
            // The display's own name, which later starts on this display
            // call; and the common name for a desktop's single display, which
            // a program on another display of the same bus may have first.
            if (!displayName.isEmpty())
                bus.interface()->registerService(displayName, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
            bus.interface()->registerService(kBusName, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        }
        self->finished = true;
    });
}

int Instance::hand(const CommandLine::Request &request, int timeoutMs, QString *error)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Nobody there (NotHere) is no answer.
    const auto status = HandOver::exitStatus;
    // The bus interface has no method for it: the display's socket alone.
    if (CommandLine::requestMethod(request).isEmpty())
        return status(handOverSocket(request, timeoutMs, true, error));
    // The display's own socket first: it leads to this display's program
    // and no other.
    if (const Answer answer = handOverSocket(request, timeoutMs, false, error); answer != Answer::NotHere)
        return status(answer);
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (const Answer answer = handOverBus(request, remainingMs(deadline), error); answer != Answer::NotHere)
            return status(answer);
    }
    // The program holding the place has only just started and listens on
    // neither yet.
    return status(handOverSocket(request, remainingMs(deadline), true, error));
}

Instance::Answer Instance::handOverBus(const CommandLine::Request &request, int timeoutMs, QString *error)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QString name = busName(m_display);
    if (name.isEmpty())
        return Answer::NotHere;
    const std::optional<QDBusConnection> bus = connectSessionBus(QStringLiteral("vellicor-request"), timeoutMs);
    if (!bus) {
        *error = QStringLiteral("the session bus did not answer within %1 ms").arg(timeoutMs);
        return Answer::NoAnswer;
    }
    if (!bus->isConnected())
        return Answer::NotHere;
    // The display's own name: the common one may belong to a program on
    // another display of this bus.
    QDBusMessage call = QDBusMessage::createMethodCall(name, kBusPath, kBusInterface, CommandLine::requestMethod(request));
    // The method that takes the argument carries it.
    if (!request.monitor.isEmpty() && !Requests::row(request.action).methodWithArgument.empty())
        call << request.monitor;
    call.setAutoStartService(false);
    const QDBusMessage reply = bus->call(call, QDBus::Block, remainingMs(deadline));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Answer::Done;
    if (!isNoAnswer(reply) && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
        return Answer::NotHere; // nobody owns the name (yet)
    if (reply.errorName() == QLatin1String("org.vellicor.Vellicor.Error.Refused")) {
        *error = reply.errorMessage();
        return Answer::Refused;
    }
    *error = isNoAnswer(reply)
        ? QStringLiteral("the running program (%1 on the session bus) did not answer within %2 ms").arg(name).arg(timeoutMs)
        : QStringLiteral("the running program refused %1: %2").arg(CommandLine::methodName(request.action), reply.errorMessage());
    return Answer::NoAnswer;
}

Instance::Answer Instance::handOverSocket(const CommandLine::Request &request, int timeoutMs, bool waitForListener, QString *error)
{
    std::string why;
    const Answer answer = HandOver::send(socketPath().toStdString(), CommandLine::requestLine(request).toStdString(),
                                         timeoutMs, waitForListener, &why);
    if (answer != Answer::Done && answer != Answer::NotHere)
        *error = QString::fromStdString(why);
    return answer;
}
