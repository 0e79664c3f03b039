#include "capture/kwin.h"

#include "capture/compositorcopy.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

class KWinCapture final : public ScreenSource
{
public:
    explicit KWinCapture(int timeoutMs)
        : m_timeout(timeoutMs)
    {
    }

    bool grab(QImage &target, QSize devicePixels) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        QElapsedTimer clock;
        clock.start();
        // KWin answers first (width, height, stride, format) and then writes
        // the pixels from a thread of its own. End of file is no sign that
        // it is done: a sent message keeps a copy of the write end for as
        // long as its pending call lives. So the write end is handed over
        // without a copy of ours, and exactly the promised bytes are read.
        std::optional<QDBusPendingCall> pending = send(bus, fds[1]);
        fds[1] = -1;
        QByteArray data;
        qint64 expected = -1;
        QImage::Format format = QImage::Format_Invalid;
        QSize size;
        qsizetype stride = 0;
        bool ok = pending.has_value();
        while (ok) {
            if (expected < 0 && pending->isFinished()) {
                ok = readMeta(pending->reply(), size, stride, format, expected);
                pending.reset(); // its message's copy of the write end goes now
                if (!ok)
                    break;
                data.reserve(expected);
            }
            if (expected >= 0 && data.size() >= expected)
                break;
            const int left = m_timeout - int(clock.elapsed());
            if (left <= 0) {
                ok = false;
                break;
            }
            // Read while the answer is on its way: a writer that fills the
            // pipe before answering must not wait for us.
            pollfd p{fds[0], POLLIN, 0};
            const int r = poll(&p, 1, expected < 0 ? std::min(left, 5) : left);
            if (r < 0 && errno != EINTR) {
                ok = false;
            } else if (r > 0) {
                const qint64 room = expected >= 0 ? expected - data.size() : kMaxBytes - data.size();
                ok = room > 0 && readSome(fds[0], data, room);
            }
        }
        close(fds[0]);
        if (!ok)
            return false;
        const QImage shot(reinterpret_cast<const uchar *>(data.constData()), size.width(), size.height(), stride,
                          format);
        CompositorCopy::fit(target, devicePixels, shot.convertToFormat(QImage::Format_RGB32),
                            QRect(QPoint(0, 0), size));
        return true;
    }

    bool isSlow() const override { return true; }
    const char *name() const override { return "kwin-screenshot2"; }

private:
    // A picture larger than this (two 8K screens) is not a screen's.
    static constexpr qint64 kMaxBytes = qint64(2) * 7680 * 4320 * 4;

    // Sends the request with `writeEnd`, which it takes over: the only copy
    // left in this program is the one inside the pending call.
    std::optional<QDBusPendingCall> send(QDBusConnection &bus, int writeEnd) const
    {
        QDBusUnixFileDescriptor pipe;
        pipe.giveFileDescriptor(writeEnd);
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                                                           QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                           QStringLiteral("org.kde.KWin.ScreenShot2"),
                                                           QStringLiteral("CaptureActiveScreen"));
        call << QVariantMap{{QStringLiteral("include-cursor"), false},
                            {QStringLiteral("include-decoration"), false},
                            {QStringLiteral("native-resolution"), true}}
             << QVariant::fromValue(pipe);
        return bus.asyncCall(call, m_timeout);
    }

    // The answer's description of the picture, checked: a 32-bit format and
    // rows that hold the width.
    static bool readMeta(const QDBusMessage &reply, QSize &size, qsizetype &stride, QImage::Format &format,
                         qint64 &bytes)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QVariantMap meta = qdbus_cast<QVariantMap>(reply.arguments().first());
        const qint64 w = meta.value(QStringLiteral("width")).toLongLong();
        const qint64 h = meta.value(QStringLiteral("height")).toLongLong();
        const qint64 rowBytes = meta.value(QStringLiteral("stride")).toLongLong();
        const qint64 f = meta.value(QStringLiteral("format")).toLongLong();
        if (meta.contains(QStringLiteral("type")) && meta.value(QStringLiteral("type")).toString() != QLatin1String("raw"))
            return false;
        if (f <= QImage::Format_Invalid || f >= QImage::NImageFormats)
            return false;
        format = QImage::Format(f);
        if (QImage::toPixelFormat(format).bitsPerPixel() != 32)
            return false;
        if (w <= 0 || h <= 0 || w > 65536 || h > 65536 || rowBytes < w * 4 || rowBytes > w * 4 + 4096
            || rowBytes * h > kMaxBytes)
            return false;
        size = QSize(int(w), int(h));
        stride = qsizetype(rowBytes);
        bytes = rowBytes * h;
        return true;
    }

    // Appends what the pipe holds now, at most `room` bytes; false at end
    // of file or on an error.
    static bool readSome(int fd, QByteArray &out, qint64 room)
    {
        const qsizetype before = out.size();
        const qsizetype chunk = qsizetype(std::min<qint64>(room, 1 << 20));
        out.resize(before + chunk);
        ssize_t n;
        do
            n = ::read(fd, out.data() + before, size_t(chunk));
        while (n < 0 && errno == EINTR);
        out.resize(before + std::max<qsizetype>(n, 0));
        return n > 0 || (n < 0 && errno == EAGAIN);
    }

    int m_timeout;
};

} // namespace

std::unique_ptr<ScreenSource> createKWinCapture(int timeoutMs)
{
    return std::make_unique<KWinCapture>(timeoutMs);
}
