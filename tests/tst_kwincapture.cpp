// KWin's screenshot copy against a stand-in for KWin on a private session
// bus. KWin answers with the picture's size, stride and format, then writes
// the pixels into the pipe from a thread of its own; nothing says when the
// pipe ends, as copies of its write end may live on. The copy must take
// exactly the promised bytes, in any 32-bit format and row padding, and fail
// in bounded time when they do not come.

#include "capture/kwin.h"
#include "missingtool.h"
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <thread>
#include <unistd.h>

namespace {

enum class Writer {
    AnswerThenPixels, // as KWin does, its write end kept open afterwards
    PixelsThenAnswer, // the whole picture first: the pipe fills before the answer
    ShortAndHeld,     // fewer bytes than promised, the write end kept open
    Refused,          // an error answer, as to a program without an entry
};

// org.kde.KWin.ScreenShot2, answering CaptureActiveScreen with `picture`.
class FakeKWin : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWin.ScreenShot2")
public:
    explicit FakeKWin(const QDBusConnection &c)
        : m_conn(c)
    {
    }
    ~FakeKWin() override
    {
        for (std::thread &t : m_writers)
            t.join();
        for (int fd : m_held)
            close(fd);
    }
    Writer writer = Writer::AnswerThenPixels;
    QImage picture;
    QVariantMap lastOptions;

public Q_SLOTS:
    QVariantMap CaptureActiveScreen(const QVariantMap &options, const QDBusUnixFileDescriptor &pipe)
    {
        lastOptions = options;
        setDelayedReply(true);
        const QDBusMessage call = message();
        if (writer == Writer::Refused) {
            m_conn.send(call.createErrorReply(QStringLiteral("org.kde.KWin.ScreenShot2.Error.NoAuthorized"),
                                              QStringLiteral("The process is not authorized to take a screenshot")));
            return {};
        }
        const QVariantMap meta{{QStringLiteral("type"), QStringLiteral("raw")},
                               {QStringLiteral("width"), uint(picture.width())},
                               {QStringLiteral("height"), uint(picture.height())},
                               {QStringLiteral("stride"), uint(picture.bytesPerLine())},
                               {QStringLiteral("format"), uint(picture.format())}};
        const int fd = dup(pipe.fileDescriptor());
        QByteArray bytes(reinterpret_cast<const char *>(picture.constBits()), picture.sizeInBytes());
        if (writer == Writer::ShortAndHeld)
            bytes.chop(picture.bytesPerLine() * 2);
        const bool hold = writer != Writer::PixelsThenAnswer;
        QDBusConnection conn = m_conn;
        const bool answerFirst = writer != Writer::PixelsThenAnswer;
        if (answerFirst)
            conn.send(call.createReply(meta));
        m_writers.emplace_back([fd, bytes, hold, answerFirst, conn, call, meta]() mutable {
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            if (!answerFirst)
                conn.send(call.createReply(meta));
            if (!hold)
                close(fd);
        });
        if (hold)
            m_held.push_back(fd);
        return {};
    }

private:
    QDBusConnection m_conn;
    std::vector<std::thread> m_writers;
    std::vector<int> m_held;
};

QImage testPicture(QSize size, QImage::Format format, int padding)
{
    // Rows longer than the width, as a compositor's buffers may be.
    const qsizetype stride = size.width() * 4 + padding;
    auto *data = new uchar[stride * size.height()];
    memset(data, 0xee, size_t(stride * size.height()));
    QImage img(data, size.width(), size.height(), stride, format, [](void *p) { delete[] static_cast<uchar *>(p); }, data);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            img.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255));
    return img;
}

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestKWinCapture : public QObject
{
    Q_OBJECT

    PrivateBus m_bus;
    QThread m_thread;
    FakeKWin *m_kwin = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateBus::installed())
            SKIP_OR_FAIL_IN_CI(QStringLiteral("dbus-daemon is not installed (scripts/deps.sh installs it)"));
        QVERIFY(m_bus.start());
        QDBusConnection fake = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("kwin"));
        QVERIFY(fake.isConnected());
        QVERIFY(fake.registerService(QStringLiteral("org.kde.KWin")));
        m_kwin = new FakeKWin(fake);
        m_kwin->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(fake.registerObject(QStringLiteral("/org/kde/KWin/ScreenShot2"), m_kwin, QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_kwin;
        m_bus.stop();
    }

    void pictureIsReadExactly_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("padding");
        // Larger than a pipe's buffer, so reading and answering overlap.
        QTest::newRow("answer first, write end held") << Writer::AnswerThenPixels << int(QImage::Format_ARGB32_Premultiplied) << 0;
        QTest::newRow("pixels first") << Writer::PixelsThenAnswer << int(QImage::Format_RGB32) << 0;
        QTest::newRow("padded rows") << Writer::AnswerThenPixels << int(QImage::Format_RGB32) << 64;
        QTest::newRow("byte-ordered RGBA") << Writer::AnswerThenPixels << int(QImage::Format_RGBA8888) << 0;
    }
    void pictureIsReadExactly()
    {
        QFETCH(Writer, writer);
        QFETCH(int, format);
        QFETCH(int, padding);
        const QSize size(300, 200);
        m_kwin->writer = writer;
        m_kwin->picture = testPicture(size, QImage::Format(format), padding);
        auto c = createKWinCapture(4000);
        QImage target(size, QImage::Format_RGB32);
        target.fill(Qt::black);
        QElapsedTimer t;
        t.start();
        QVERIFY(c->grab(target, size));
        QVERIFY2(t.elapsed() < 2000, qPrintable(QStringLiteral("the copy waited %1 ms for the pipe's end").arg(t.elapsed())));
        QCOMPARE(m_kwin->lastOptions.value(QStringLiteral("native-resolution")).toBool(), true);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (target.pixel(x, y) != m_kwin->picture.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4").arg(x).arg(y)
                                         .arg(target.pixel(x, y), 8, 16).arg(m_kwin->picture.pixel(x, y), 8, 16)));
    }

    void failuresAreBounded_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::newRow("fewer bytes than promised") << Writer::ShortAndHeld;
        QTest::newRow("refused") << Writer::Refused;
    }
    void failuresAreBounded()
    {
        QFETCH(Writer, writer);
        m_kwin->writer = writer;
        m_kwin->picture = testPicture(QSize(64, 48), QImage::Format_RGB32, 0);
        auto c = createKWinCapture(800);
        QImage target(64, 48, QImage::Format_RGB32);
        QElapsedTimer t;
        t.start();
        QVERIFY(!c->grab(target, QSize(64, 48)));
        QVERIFY2(t.elapsed() < 3000, "the wait for KWin is not bounded");
    }
};

QTEST_MAIN(TestKWinCapture)
#include "tst_kwincapture.moc"
