#include "inputtest.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace xh {

namespace {

// The driver's protocol 1.1, as its header in the X server's source lays it
// out (C structs with the platform's natural alignment).
constexpr uint16_t kMajor = 1, kMinor = 1;
constexpr int kValuators = 64;
constexpr double kAxisMax = 0xffff;    // the absolute axes' range
constexpr double kPressureMax = 1000;  // a pointer's pressure axis

enum EventType : uint32_t {
    ClientVersion = 0,
    WaitForSync = 1,
    Motion = 2,
    Proximity = 3,
    Button = 4,
    TouchEvent = 6,
};
enum ResponseType : uint32_t { ServerVersion = 0, SyncFinished = 1 };

struct Header {
    uint32_t length;
    uint32_t type;
};

struct Valuators {
    uint32_t hasUnaccelerated = 0;
    uint8_t mask[(kValuators + 7) / 8] = {};
    double values[kValuators] = {};
    double unaccelerated[kValuators] = {};

    void set(int axis, double value)
    {
        mask[axis / 8] |= uint8_t(1u << (axis % 8));
        values[axis] = value;
    }
};

struct Version {
    Header header;
    uint16_t major, minor;
};
struct Sync {
    Header header;
};
struct MotionEvent {
    Header header;
    uint32_t absolute;
    Valuators valuators;
};
struct ProximityEvent {
    Header header;
    uint32_t in;
    Valuators valuators;
};
struct ButtonEvent {
    Header header;
    int32_t absolute;
    int32_t button;
    uint32_t press;
    Valuators valuators;
};
struct TouchRecord {
    Header header;
    uint32_t id;
    uint32_t type;
    Valuators valuators;
};
static_assert(sizeof(Valuators) == 1040 && sizeof(MotionEvent) == 1056 && sizeof(ButtonEvent) == 1064
                  && sizeof(TouchRecord) == 1056 && sizeof(Version) == 12,
              "the driver's records");

template <typename T>
T record(uint32_t type)
{
    T r{};
    r.header = {uint32_t(sizeof(T)), type};
    return r;
}

// Both pointers and touch screens have x and y on axes 0 and 1; a pointer
// has pressure on axis 4.
Valuators at(QPointF p, QSize screen, double pressure)
{
    Valuators v;
    v.set(0, p.x() * kAxisMax / screen.width());
    v.set(1, p.y() * kAxisMax / screen.height());
    if (pressure >= 0)
        v.set(4, pressure * kPressureMax);
    return v;
}

bool readFully(int fd, void *data, std::size_t size, int timeoutMs)
{
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

InputTestDevice::~InputTestDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InputTestDevice::connect(const QString &socket, QSize screen, QString *why)
{
    m_screen = screen;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socket.toLocal8Bit();
    if (m_fd < 0 || path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path)) {
        *why = QStringLiteral("no socket for the inputtest device at \"%1\"").arg(socket);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        *why = QStringLiteral("cannot connect to the inputtest device at %1: %2").arg(socket, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    Version hello = record<Version>(ClientVersion);
    hello.major = kMajor;
    hello.minor = kMinor;
    struct {
        Header header;
        uint16_t major, minor;
    } answer{};
    if (!send(&hello, sizeof(hello)) || !readFully(m_fd, &answer, sizeof(answer), 5000)
        || answer.header.type != ServerVersion || answer.major != kMajor || answer.minor < kMinor) {
        *why = QStringLiteral("the inputtest device at %1 did not answer with protocol %2.%3").arg(socket).arg(kMajor).arg(kMinor);
        return false;
    }
    return true;
}

bool InputTestDevice::send(const void *data, std::size_t size)
{
    const auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(m_fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

bool InputTestDevice::touch(quint32 id, Touch type, QPointF p)
{
    TouchRecord r = record<TouchRecord>(TouchEvent);
    r.id = id;
    r.type = uint32_t(type);
    r.valuators = at(p, m_screen, -1);
    return send(&r, sizeof(r));
}

bool InputTestDevice::motion(QPointF p, double pressure)
{
    MotionEvent r = record<MotionEvent>(Motion);
    r.absolute = 1;
    r.valuators = at(p, m_screen, pressure);
    return send(&r, sizeof(r));
}

bool InputTestDevice::proximity(bool in, QPointF p, double pressure)
{
    ProximityEvent r = record<ProximityEvent>(Proximity);
    r.in = in ? 1 : 0;
    r.valuators = at(p, m_screen, pressure);
    return send(&r, sizeof(r));
}

bool InputTestDevice::button(int button, bool press, QPointF p, double pressure)
{
    ButtonEvent r = record<ButtonEvent>(Button);
    r.absolute = 1;
    r.button = button;
    r.press = press ? 1 : 0;
    r.valuators = at(p, m_screen, pressure);
    return send(&r, sizeof(r));
}

bool InputTestDevice::sync()
{
    Sync r = record<Sync>(WaitForSync);
    Header done{};
    return send(&r, sizeof(r)) && readFully(m_fd, &done, sizeof(done), 5000) && done.type == SyncFinished;
}

} // namespace xh
