/*
 * Fetches a picture of the active screen from KWin over D-Bus. The call hands KWin the write end
 * of a pipe for the raw pixels, while the reply carries their width, height, stride and format.
 * grab() sends the call without blocking, reads the pipe under a time limit and then collects the
 * reply. The pixels are used only when the reply's numbers agree with the bytes received, and
 * every failure returns false before the target is touched.
 */
#include "shared/capture_kwin.h"

#include "shared/capture_common.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

class KWinCapture final : public ScreenCapture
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
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                                                           QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                           QStringLiteral("org.kde.KWin.ScreenShot2"),
                                                           QStringLiteral("CaptureActiveScreen"));
        call << QVariantMap{{QStringLiteral("include-cursor"), false},
                            {QStringLiteral("include-decoration"), false},
                            {QStringLiteral("native-resolution"), true}}
             << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        // A blocking call could stall here: a pipe holds far less than a screen of pixels, and
        // nobody would empty it until the call returned.
        QDBusPendingCall pending = bus.asyncCall(call, m_timeout);
        close(fds[1]); // the message holds its own copy; EOF comes when KWin is done
        QByteArray data;
        const bool read = readAll(fds[0], data);
        close(fds[0]);
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        if (!read || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QVariantMap meta = qdbus_cast<QVariantMap>(reply.arguments().first());
        const int w = meta.value(QStringLiteral("width")).toInt();
        const int h = meta.value(QStringLiteral("height")).toInt();
        const int stride = meta.value(QStringLiteral("stride")).toInt();
        const int format = meta.value(QStringLiteral("format")).toInt();
        // Format is checked before the cast to the enum. The product is taken in 64 bits so that
        // large values cannot overflow an int: 1920 x 1080 at stride 7680 needs 8294400 bytes.
        if (w <= 0 || h <= 0 || stride < w * 4 || format <= QImage::Format_Invalid || format >= QImage::NImageFormats
            || data.size() < qint64(stride) * h)
            return false;
        // This image borrows the bytes of `data` without copying them, so `data` must outlive it.
        const QImage shot(reinterpret_cast<const uchar *>(data.constData()), w, h, stride, QImage::Format(format));
        if (shot.depth() != 32)
            return false;
        CompositorCopy::fit(target, devicePixels, shot.convertToFormat(QImage::Format_RGB32),
                            QRect(0, 0, w, h));
        return true;
    }

    bool isSlow() const override { return true; }
    const char *name() const override { return "kwin-screenshot2"; }

private:
    // Reads the pipe to its end, within the time bound.
    bool readAll(int fd, QByteArray &out) const
    {
        QElapsedTimer t;
        t.start();
        char buf[65536];
        for (;;) {
            // Worked out anew on each pass, so a slow trickle of data cannot stretch the limit:
            // with 5000 ms allowed and 4990 gone, poll() waits 10 ms at most.
            const int left = m_timeout - int(t.elapsed());
            if (left <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            out.append(buf, n);
        }
    }

    int m_timeout;
};

} // namespace

std::unique_ptr<ScreenCapture> createKWinCapture(int timeoutMs)
{
    return std::make_unique<KWinCapture>(timeoutMs);
}
