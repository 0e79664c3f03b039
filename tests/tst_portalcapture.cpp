// The screenshot portal's copy against a stand-in portal on a private
// session bus: the picture of the whole desktop is cut to the board's
// screen, its file is removed, and every way the portal can fail to deliver
// (no answer, a refusal, a strange address) ends in a failure, in bounded
// time.

#include "shared/capture_portal.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace {

enum class Answer { Picture, Never, Cancelled, RemoteAddress };

// org.freedesktop.portal.Screenshot as the desktop would offer it.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit FakePortal(const QDBusConnection &c)
        : m_conn(c)
    {
    }
    Answer answer = Answer::Picture;
    QString file;
    QVariantMap lastOptions;

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options)
    {
        lastOptions = options;
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        if (answer != Answer::Never) {
            QTimer::singleShot(20, this, [this, path] {
                QDBusMessage sig = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                              QStringLiteral("Response"));
                const QString uri = answer == Answer::RemoteAddress ? QStringLiteral("https://example.invalid/shot.png")
                                                                    : QUrl::fromLocalFile(file).toString();
                sig << uint(answer == Answer::Cancelled ? 1 : 0) << QVariantMap{{QStringLiteral("uri"), uri}};
                m_conn.send(sig);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_conn;
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class TestPortalCapture : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QThread m_thread;
    FakePortal *m_portal = nullptr;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("dbus-daemon is not installed (scripts/deps.sh installs it)");
            QSKIP("dbus-daemon is not installed");
        }
        m_bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(m_bus.waitForReadyRead(5000));
        const QByteArray address = m_bus.readLine().trimmed();
        // The program's own session bus is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection fake = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("portal"));
        QVERIFY(fake.isConnected());
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // The portal answers from a thread of its own, as another process would.
        m_portal = new FakePortal(fake);
        m_portal->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                    QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_portal;
        m_bus.terminate();
        m_bus.waitForFinished(3000);
    }

    // Two screens side by side; the board covers the second, at scale 2 in
    // the picture (physical pixels) against 1 for the program.
    void pictureCutToTheScreen()
    {
        const QSize screen(40, 30);
        QImage desktop(screen.width() * 4, screen.height() * 2, QImage::Format_RGB32);
        for (int y = 0; y < desktop.height(); ++y)
            for (int x = 0; x < desktop.width(); ++x)
                desktop.setPixel(x, y, qRgb(x < desktop.width() / 2 ? 255 : (x / 2) * 3, (y / 2) * 7, 9));
        m_portal->file = m_dir.filePath(QStringLiteral("shot.png"));
        QVERIFY(desktop.save(m_portal->file));
        m_portal->answer = Answer::Picture;
        auto c = createPortalCapture(QRect(QPoint(screen.width(), 0), screen), QRect(0, 0, screen.width() * 2, screen.height()));
        QImage target(screen, QImage::Format_RGB32);
        target.fill(Qt::black);
        QVERIFY(c->grab(target, screen));
        QCOMPARE(m_portal->lastOptions.value(QStringLiteral("interactive")).toBool(), false);
        for (int y = 0; y < screen.height(); ++y)
            for (int x = 0; x < screen.width(); ++x)
                QCOMPARE(QColor(target.pixel(x, y)), QColor(desktop.pixel(desktop.width() / 2 + 2 * x, 2 * y)));
        QVERIFY2(!QFile::exists(m_portal->file), "the portal's file was left behind");
    }

    void failuresAreFailures_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("no answer (an open permission question)") << Answer::Never;
        QTest::newRow("refused") << Answer::Cancelled;
        QTest::newRow("not a local file") << Answer::RemoteAddress;
    }
    void failuresAreFailures()
    {
        QFETCH(Answer, answer);
        m_portal->answer = answer;
        m_portal->file = m_dir.filePath(QStringLiteral("kept.png"));
        QImage(8, 8, QImage::Format_RGB32).save(m_portal->file);
        auto c = createPortalCapture(QRect(0, 0, 8, 8), QRect(0, 0, 8, 8), 700);
        QImage target(8, 8, QImage::Format_RGB32);
        QElapsedTimer t;
        t.start();
        QVERIFY(!c->grab(target, QSize(8, 8)));
        QVERIFY2(t.elapsed() < 5000, "the wait for the portal is not bounded");
        // A picture that was not handed over is not ours to remove.
        QVERIFY(QFile::exists(m_portal->file));
    }
};

QTEST_MAIN(TestPortalCapture)
#include "tst_portalcapture.moc"
