// The screenshot portal's copy against a stand-in portal on a private
// session bus: the picture of the whole desktop is cut to the board's
// screen, its file is removed, and every way the portal can fail to deliver
// (no answer, a refusal, a strange address) ends in a failure, in bounded
// time. A stand-in permission store lets the portal ask the user as GNOME
// does: the board's notice shows while the question is open, the answer is
// handled whenever it comes, and no picture is left on disk.

#include "capture/portal.h"
#include "missingtool.h"
#include "privatebus.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QDir>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <atomic>

namespace {

enum class Answer { Picture, Never, Cancelled, RemoteAddress };

// What the user does with the desktop's question, when it asks one.
enum class User { Allows, Denies };

// The desktop's question: asked when the store keeps no answer for us, and
// answered by the user after `thinkMs`; an allowed answer is kept.
struct Question {
    bool storeKnowsUs = true;
    User user = User::Allows;
    int thinkMs = 0;
    bool answered = false;
};

// org.freedesktop.impl.portal.PermissionStore, the part the copy reads.
class FakeStore : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.PermissionStore")
public:
    explicit FakeStore(Question *q)
        : m_question(q)
    {
    }

public Q_SLOTS:
    // Answers (a{sas} permissions, v data), built by hand.
    void Lookup(const QString &table, const QString &id)
    {
        if (table != QLatin1String("screenshot") || id != QLatin1String("screenshot") || !m_question->storeKnowsUs) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("No entry"));
            return;
        }
        setDelayedReply(true);
        QDBusArgument permissions;
        permissions.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QStringList>());
        permissions.beginMapEntry();
        permissions << QString() << QStringList{QStringLiteral("yes")};
        permissions.endMapEntry();
        permissions.endMap();
        QDBusMessage reply = message().createReply();
        reply << QVariant::fromValue(permissions) << QVariant::fromValue(QDBusVariant(QVariant(QByteArray())));
        connection().send(reply);
    }

private:
    Question *m_question;
};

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
    // When set, each answer hands over a new file of this picture (the
    // first of `pictures` for the first request, and so on).
    QList<QImage> pictures;
    QString pictureDir;
    int answerMs = 20;
    Question question;
    int requests = 0;
    std::atomic<int> sent{0}; // answers sent

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options)
    {
        lastOptions = options;
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        const int n = requests++;
        const bool asks = !question.storeKnowsUs;
        if (answer != Answer::Never) {
            QTimer::singleShot(asks ? question.thinkMs : answerMs, this, [this, path, n, asks] {
                QDBusMessage sig = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                              QStringLiteral("Response"));
                uint response = answer == Answer::Cancelled ? 1 : 0;
                if (asks) {
                    // As xdg-desktop-portal does: a refusal is answered 2,
                    // an allowed question is kept.
                    question.answered = true;
                    if (question.user == User::Denies)
                        response = 2;
                    else
                        question.storeKnowsUs = true;
                }
                QString shotFile = file;
                if (!pictures.isEmpty() && response == 0) {
                    shotFile = QStringLiteral("%1/Screenshot-%2.png").arg(pictureDir).arg(n);
                    pictures.value(n, pictures.last()).save(shotFile);
                }
                const QString uri = answer == Answer::RemoteAddress ? QStringLiteral("https://example.invalid/shot.png")
                                                                    : QUrl::fromLocalFile(shotFile).toString();
                sig << response << QVariantMap{{QStringLiteral("uri"), uri}};
                m_conn.send(sig);
                ++sent;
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

    PrivateBus m_bus;
    QThread m_thread;
    FakePortal *m_portal = nullptr;
    FakeStore *m_store = nullptr;
    QTemporaryDir m_dir;
    QTemporaryDir m_pictures; // where the portal writes its screenshots

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateBus::installed())
            SKIP_OR_FAIL_IN_CI(QStringLiteral("dbus-daemon is not installed (scripts/deps.sh installs it)"));
        // The program's own session bus is this one.
        QVERIFY(m_bus.start());
        QDBusConnection fake = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("portal"));
        QVERIFY(fake.isConnected());
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // The portal answers from a thread of its own, as another process would.
        m_portal = new FakePortal(fake);
        m_portal->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.impl.portal.PermissionStore")));
        m_store = new FakeStore(&m_portal->question);
        m_store->moveToThread(&m_thread);
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), m_store,
                                    QDBusConnection::ExportAllSlots));
        QVERIFY(m_pictures.isValid());
        m_portal->pictureDir = m_pictures.path();
    }

    void init()
    {
        m_portal->pictures.clear();
        m_portal->answer = Answer::Picture;
        m_portal->answerMs = 20;
        m_portal->question = Question{};
        m_portal->requests = 0;
        m_portal->sent = 0;
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    }

    void cleanupTestCase()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_portal;
        delete m_store;
        m_bus.stop();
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
        QTest::newRow("no answer") << Answer::Never;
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

    // GNOME asks whether the program may take screenshots: the notice shows
    // while the question is open and goes before the copy that is kept; the
    // picture taken as the question was answered (dialog and notice on the
    // screen) is never the board's; no file stays.
    void questionOfTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("storeKnowsUs");
        QTest::addColumn<int>("answerMs"); // the user's or the portal's
        QTest::addColumn<int>("user");     // User
        QTest::addColumn<bool>("noticed");
        QTest::addColumn<bool>("copied");
        QTest::newRow("GNOME asks, allowed") << QByteArray("GNOME") << false << 1200 << int(User::Allows) << true << true;
        QTest::newRow("GNOME asks, refused") << QByteArray("GNOME") << false << 1200 << int(User::Denies) << true << false;
        QTest::newRow("ubuntu:GNOME asks, allowed") << QByteArray("ubuntu:GNOME") << false << 900 << int(User::Allows) << true << true;
        QTest::newRow("refused at once") << QByteArray("GNOME") << false << 30 << int(User::Denies) << false << false;
        QTest::newRow("allowed before, slow portal") << QByteArray("GNOME") << true << 1200 << int(User::Allows) << false << true;
        QTest::newRow("another desktop, slow portal") << QByteArray("KDE") << true << 1200 << int(User::Allows) << false << true;
        // sway with GNOME's portal backends: no question is GNOME's there.
        QTest::newRow("sway:gnome, nothing kept, slow portal") << QByteArray("sway:gnome") << false << 1200 << int(User::Allows) << false << true;
    }
    void questionOfTheDesktop()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(bool, storeKnowsUs);
        QFETCH(int, answerMs);
        QFETCH(int, user);
        QFETCH(bool, noticed);
        QFETCH(bool, copied);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        const QSize size(24, 16);
        QImage withDialog(size, QImage::Format_RGB32);
        withDialog.fill(qRgb(200, 0, 0));
        QImage screen(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                screen.setPixel(x, y, qRgb(x * 10, y * 15, 77));
        // A question GNOME asks is answered with its dialog and our notice on
        // the screen; once allowed, the next copy shows the screen.
        m_portal->pictures = noticed ? QList<QImage>{withDialog, screen} : QList<QImage>{screen};
        m_portal->question.storeKnowsUs = storeKnowsUs;
        m_portal->question.thinkMs = answerMs;
        m_portal->question.user = User(user);
        m_portal->answerMs = answerMs;
        QStringList notices;
        QElapsedTimer t;
        t.start();
        qint64 shownAt = -1;
        auto c = createPortalCapture(QRect(QPoint(0, 0), size), QRect(QPoint(0, 0), size), 8000, 5000,
                                     [&](const QString &text) {
                                         notices << text;
                                         if (!text.isEmpty())
                                             shownAt = t.elapsed();
                                         return QRect();
                                     });
        QImage target(size, QImage::Format_RGB32);
        target.fill(Qt::black);
        QCOMPARE(c->grab(target, size), copied);
        if (noticed) {
            QCOMPARE(notices, (QStringList{QStringLiteral("请在 GNOME 显示的问题中允许 Vellicor 截取屏幕。\n"
                                                          "Allow Vellicor to take screenshots in the question GNOME shows"),
                                           QString()}));
            QVERIFY2(shownAt < answerMs, "the notice came after the answer");
        } else {
            QVERIFY2(notices.isEmpty(), qPrintable(notices.join(QLatin1Char('|'))));
        }
        if (copied) {
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    QCOMPARE(QColor(target.pixel(x, y)), QColor(screen.pixel(x, y)));
        }
        QVERIFY2(QDir(m_pictures.path()).isEmpty(), qPrintable(QDir(m_pictures.path()).entryList().join(QLatin1Char(' '))));
    }

    // The desktop takes the notice down in its own time: the pictures right
    // after it went still show it, whole and then half faded (GNOME Shell's
    // closing animation), and the copy waits until two in a row agree
    // without it. The desktop here is twice the program's scale, and the
    // board's screen the right half of it.
    void noticeGoesBeforeTheCopy()
    {
        const QSize screen(24, 16); // logical
        const QRect notice(30, 8, 12, 6); // on the desktop, logical, shadow and all
        QImage desktop(screen.width() * 4, screen.height() * 2, QImage::Format_RGB32);
        for (int y = 0; y < desktop.height(); ++y)
            for (int x = 0; x < desktop.width(); ++x)
                desktop.setPixel(x, y, qRgb(x * 5, y * 7, 40));
        const auto withNotice = [&](int alpha) {
            QImage shot = desktop;
            QPainter p(&shot);
            p.fillRect(QRect(notice.topLeft() * 2, notice.size() * 2), QColor(240, 240, 240, alpha));
            return shot;
        };
        // As answered (dialog and notice), just after the notice went, in
        // the fade, and gone.
        m_portal->pictures = {withNotice(255), withNotice(255), withNotice(120), desktop, desktop};
        m_portal->question.storeKnowsUs = false;
        m_portal->question.thinkMs = 700;
        m_portal->answerMs = 20;
        auto c = createPortalCapture(QRect(QPoint(screen.width(), 0), screen), QRect(0, 0, screen.width() * 2, screen.height()),
                                     8000, 5000, [&](const QString &text) { return text.isEmpty() ? notice : QRect(); });
        QImage target(screen * 2, QImage::Format_RGB32);
        target.fill(Qt::black);
        QVERIFY(c->grab(target, screen * 2));
        QCOMPARE(target, desktop.copy(QRect(QPoint(screen.width() * 2, 0), screen * 2)));
        QCOMPARE(m_portal->requests, 5);
        QVERIFY(QDir(m_pictures.path()).isEmpty());
    }

    // The user answers only after the board stopped waiting: the copy has
    // failed by then, and the picture the answer brings is removed.
    void lateAnswerLeavesNoPicture()
    {
        m_portal->pictures = {QImage(8, 8, QImage::Format_RGB32)};
        m_portal->question.storeKnowsUs = false;
        m_portal->question.thinkMs = 1500;
        QStringList notices;
        auto c = createPortalCapture(QRect(0, 0, 8, 8), QRect(0, 0, 8, 8), 8000, 500, [&](const QString &text) {
            notices << text;
            return QRect();
        });
        QImage target(8, 8, QImage::Format_RGB32);
        QElapsedTimer t;
        t.start();
        QVERIFY(!c->grab(target, QSize(8, 8)));
        QVERIFY2(t.elapsed() < 1500, "the copy waited for the late answer");
        QCOMPARE(notices.size(), 2);
        QVERIFY(notices.last().isEmpty());
        // The answer comes now and hands over a file, which goes at once.
        QTRY_VERIFY_WITH_TIMEOUT(m_portal->sent == 1, 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(QDir(m_pictures.path()).isEmpty(), "the late answer's picture was left on disk", 3000);
        c.reset();
        QTest::qWait(50);
        QVERIFY(QDir(m_pictures.path()).isEmpty());
    }
};

QTEST_MAIN(TestPortalCapture)
#include "tst_portalcapture.moc"
