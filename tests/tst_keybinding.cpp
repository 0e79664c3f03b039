// vellicor --bind-key: keys in GNOME's accelerator form (and the portal's
// form of the same key), the configuration
// lines of the desktops that keep their keys in a file, and GNOME's custom
// keybinding written into a private settings store beside the user's own.
#include "desktop/keybinding.h"
#include "options/module1.h"
#include "missingtool.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using KeyBinding::Desktop;

// Checks the key binding code from parsing a key up to what lands in a settings store. Most tests
// are table-driven: a slot ending in _data fills rows, and its partner runs once per row, fetching
// the columns by name; Desktop is made a metatype so that it can be a column. The parser, config
// line and desktop tests touch nothing outside their arguments. The GNOME test runs the real
// gsettings tool in an environment passed along explicitly, while the kept-key test changes this
// process's own XDG_CONFIG_HOME, so both work in temporary directories.
Q_DECLARE_METATYPE(KeyBinding::Desktop)

class KeyBindingTest : public QObject
{
    Q_OBJECT
private slots:
    void accelerators_data();
    void accelerators();
    void configLines_data();
    void configLines();
    void desktops_data();
    void desktops();
    void gnomeKeepsTheUsersBindings();
    void keptKey_data();
    void keptKey();
    void keptKeyOnlyInAFile_data();
    void keptKeyOnlyInAFile();
};

void KeyBindingTest::accelerators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("gtk"); // "" where refused
    QTest::addColumn<QString>("xdg"); // the portal's form; "" where refused
    QTest::newRow("super F12") << "<Super>F12" << "<Super>F12" << "LOGO+F12";
    QTest::newRow("modifiers any case, any order") << "<alt><ctrl>b" << "<Control><Alt>b" << "CTRL+ALT+b";
    QTest::newRow("primary is control") << "<Primary><Shift>Print" << "<Control><Shift>Print" << "CTRL+SHIFT+Print";
    QTest::newRow("mod4 is super, mod1 alt") << "<Mod4><Mod1>Home" << "<Super><Alt>Home" << "ALT+LOGO+Home";
    QTest::newRow("all four") << "<Shift><Super><Alt><Control>F1" << "<Super><Control><Alt><Shift>F1"
                              << "CTRL+ALT+SHIFT+LOGO+F1";
    QTest::newRow("no modifier") << "Pause" << "Pause" << "Pause";
    QTest::newRow("unknown modifier") << "<Hyper>F1" << "" << "";
    QTest::newRow("modifier alone") << "<Super>" << "" << "";
    QTest::newRow("two keys") << "<Super>F 12" << "" << "";
    QTest::newRow("a plus smuggled in") << "<Super>F12+CTRL" << "" << "";
    QTest::newRow("the portal's own form") << "LOGO+F12" << "" << "";
    QTest::newRow("a command smuggled in") << "F12;rm -rf ~" << "" << "";
    QTest::newRow("a quote") << "<Super>F12'" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
    // No key is longer than 64 characters (four modifiers and the longest
    // key name take 55).
    QTest::newRow("64 characters") << "<Control>" + QString(55, QLatin1Char('F')) << "<Control>" + QString(55, QLatin1Char('F'))
                                   << "CTRL+" + QString(55, QLatin1Char('F'));
    QTest::newRow("65 characters") << "<Control>" + QString(56, QLatin1Char('F')) << "" << "";
    QTest::newRow("a modifier many times") << QStringLiteral("<Super>").repeated(10) + "F12" << "" << "";
}

void KeyBindingTest::accelerators()
{
    QFETCH(QString, text);
    QFETCH(QString, gtk);
    QFETCH(QString, xdg);
    const auto key = KeyBinding::parseAccelerator(text);
    // A refused text yields a null QString, which compares equal to the empty string in the row.
    // Both forms come from one parse, so a row can't be accepted for one and refused for the
    // other.
    QCOMPARE(key ? KeyBinding::toGtk(*key) : QString(), gtk);
    QCOMPARE(key ? KeyBinding::toXdg(*key) : QString(), xdg);
}

void KeyBindingTest::configLines_data()
{
    QTest::addColumn<Desktop>("desktop");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    QTest::newRow("sway") << Desktop::Sway << "<Super><Shift>F12" << "bindsym Mod4+Shift+F12 exec /usr/bin/vellicor --board";
    // Alt becomes Mod1 as Super becomes Mod4 in the sway row; --no-startup-id is expected for i3
    // but not for sway.
    QTest::newRow("i3") << Desktop::I3 << "<Control><Alt>b"
                        << "bindsym Control+Mod1+b exec --no-startup-id /usr/bin/vellicor --board";
    QTest::newRow("openbox") << Desktop::Openbox << "<Super>F12"
                             << "<keybind key=\"W-F12\"><action name=\"Execute\"><command>/usr/bin/vellicor "
                                "--board</command></action></keybind>";
    // A valid key with an empty expected line: GNOME's binding goes through its settings store,
    // not a config file.
    QTest::newRow("GNOME has none") << Desktop::Gnome << "<Super>F12" << "";
}

void KeyBindingTest::configLines()
{
    QFETCH(Desktop, desktop);
    QFETCH(QString, key);
    QFETCH(QString, line);
    const auto a = KeyBinding::parseAccelerator(key);
    // QVERIFY leaves the slot on failure, so the dereference below happens only with a parsed key.
    QVERIFY(a);
    QCOMPARE(KeyBinding::configLine(desktop, *a, QStringLiteral("/usr/bin/vellicor --board")), line);
}

void KeyBindingTest::desktops_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Desktop>("desktop");
    QTest::newRow("GNOME") << "XDG_CURRENT_DESKTOP" << "GNOME" << Desktop::Gnome;
    // XDG_CURRENT_DESKTOP may hold several names separated by colons, so comparing the whole value
    // with GNOME would miss this one.
    QTest::newRow("GNOME Flashback") << "XDG_CURRENT_DESKTOP" << "GNOME-Flashback:GNOME" << Desktop::Gnome;
    QTest::newRow("Plasma") << "XDG_CURRENT_DESKTOP" << "KDE" << Desktop::Kde;
    QTest::newRow("sway by its socket") << "SWAYSOCK" << "/run/user/1000/sway-ipc.sock" << Desktop::Sway;
    QTest::newRow("LXQt runs openbox") << "XDG_CURRENT_DESKTOP" << "LXQt" << Desktop::Openbox;
    QTest::newRow("nothing said") << "LANG" << "C" << Desktop::Other;
}

void KeyBindingTest::desktops()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(Desktop, desktop);
    // Starts empty rather than from the system environment, so the row's variable is the only
    // evidence and the desktop running the tests has no influence.
    QProcessEnvironment env;
    env.insert(variable, value);
    QCOMPARE(KeyBinding::detect(env), desktop);
}

void KeyBindingTest::gnomeKeepsTheUsersBindings()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    const QString compile = QStandardPaths::findExecutable(QStringLiteral("glib-compile-schemas"));
    if (gsettings.isEmpty() || compile.isEmpty())
        SKIP_OR_FAIL_IN_CI(QStringLiteral("gsettings and glib-compile-schemas (libglib2.0-bin) are needed"));

    // GNOME's two schemas, as far as the binding uses them, in a private
    // store: the keyfile backend under a home of our own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile schema(dir.filePath(QStringLiteral("media-keys.gschema.xml")));
    QVERIFY(schema.open(QIODevice::WriteOnly));
    schema.write(R"(<schemalist>
  <schema id="org.gnome.settings-daemon.plugins.media-keys" path="/org/gnome/settings-daemon/plugins/media-keys/">
    <key name="custom-keybindings" type="as"><default>[]</default></key>
  </schema>
  <schema id="org.gnome.settings-daemon.plugins.media-keys.custom-keybinding">
    <key name="name" type="s"><default>''</default></key>
    <key name="command" type="s"><default>''</default></key>
    <key name="binding" type="s"><default>''</default></key>
  </schema>
</schemalist>
)");
    schema.close();
    QCOMPARE(QProcess::execute(compile, {dir.path()}), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), dir.path());
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    const auto gs = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(gsettings, args);
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString list = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
    const QString ours = QStringLiteral(
        "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vellicor/");
    gs({QStringLiteral("set"), list, QStringLiteral("custom-keybindings"),
        QStringLiteral("['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/']")});

    // A program whose path needs quoting for GNOME's launcher.
    const QString program = QStringLiteral("/opt/it's mine/vellicor");
    KeyBinding::Result r = KeyBinding::bind(QStringLiteral("<Super>F12"), program, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString both = QStringLiteral("['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/', "
                                        "'/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vellicor/']");
    QCOMPARE(gs({QStringLiteral("get"), list, QStringLiteral("custom-keybindings")}), both);
    QCOMPARE(gs({QStringLiteral("get"), ours, QStringLiteral("binding")}), QStringLiteral("'<Super>F12'"));
    QCOMPARE(gs({QStringLiteral("get"), ours, QStringLiteral("name")}), QStringLiteral("'Freeze the screen'"));
    QCOMPARE(gs({QStringLiteral("get"), ours, QStringLiteral("command")}),
             QStringLiteral("\"'/opt/it'\\\\''s mine/vellicor' --board\""));

    // Bound again: the same entry takes the new key, the list is unchanged.
    r = KeyBinding::bind(QStringLiteral("<Control><Alt>f"), program, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(gs({QStringLiteral("get"), list, QStringLiteral("custom-keybindings")}), both);
    QCOMPARE(gs({QStringLiteral("get"), ours, QStringLiteral("binding")}), QStringLiteral("'<Control><Alt>f'"));

    // A key that is no key changes nothing, nor does one far too long.
    for (const QString &notKey : {QStringLiteral("<Super>F12' ; true"), QString(10000, QLatin1Char('F'))}) {
        r = KeyBinding::bind(notKey, program, env);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(gs({QStringLiteral("get"), ours, QStringLiteral("binding")}), QStringLiteral("'<Control><Alt>f'"));
    }
}

// The key kept for KDE Plasma's global shortcuts: read back as stored, and
// only a key counts of what the file holds (the user may edit it).
void KeyBindingTest::keptKey_data()
{
    QTest::addColumn<QByteArray>("file"); // the settings file as written by hand; "" for none
    QTest::addColumn<QString>("store");   // then stored by --bind-key; "" for nothing
    QTest::addColumn<QString>("kept");
    QTest::newRow("stored by --bind-key") << QByteArray() << "<Super>F12" << "<Super>F12";
    QTest::newRow("written by hand") << QByteArray("[General]\nfreeze-key=<ctrl><alt>b\n") << "" << "<Control><Alt>b";
    QTest::newRow("no key") << QByteArray("[General]\nfreeze-key=\"<Hyper>F1 x\"\n") << "" << "";
    QTest::newRow("nothing kept") << QByteArray("[General]\n") << "" << "";
    QTest::newRow("spaces, quotes and a comment")
        << QByteArray("; mine\r\n  [general]  \r\n freeze-key = \"<Super>F12\" ; the board\r\n") << "" << "<Super>F12";
    QTest::newRow("the last one counts")
        << QByteArray("freeze-key=<Super>a\n[General]\nfreeze-key=<Super>b\n") << "" << "<Super>b";
    QTest::newRow("another section's") << QByteArray("[Other]\nfreeze-key=<Super>F12\n") << "" << "";
    QTest::newRow("commented out") << QByteArray("[General]\n;freeze-key=<Super>F12\n") << "" << "";
    QTest::newRow("stored over the key written by hand")
        << QByteArray("[General]\nfreeze-key=<ctrl><alt>b\nfreeze-key=<Super>b\n") << "<Super>F12" << "<Super>F12";
    QTest::newRow("stored beside another section")
        << QByteArray("[Other]\nfreeze-key=<Super>b\n") << "<Super>F12" << "<Super>F12";
}

void KeyBindingTest::keptKey()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, store);
    QFETCH(QString, kept);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QCOMPARE(Module1::storedFreezeKey(), QString());
    const QString path = home.filePath(QStringLiteral("vellicor/vellicor.conf"));
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("vellicor"))));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    if (!store.isEmpty()) {
        QString why;
        QVERIFY2(Module1::storeFreezeKey(store, &why), qPrintable(why));
        QVERIFY(QFile::exists(path));
    }
    QCOMPARE(Module1::storedFreezeKey(), kept);
    qunsetenv("XDG_CONFIG_HOME");
}

namespace {

// Whether `call` returned by itself while a FIFO (or something else) sat at
// `path` with no writer. A call that waits for one is let go after a while:
// a watchdog opens the FIFO for writing and closes it again, so that the
// reader sees its end and the test fails rather than hangs.
bool returnsWithoutAWriter(const QString &path, const std::function<void()> &call)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool letGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (returned.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            return;
        letGo = true;
        while (!done) {
            lock.unlock();
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lock.lock();
        }
    });
    call();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    return !letGo;
}

} // namespace

// Only a regular file (or a link to one) is the settings file: a FIFO, a
// directory or a link to a FIFO at its path is neither waited on nor read
// (no key is kept), and storing a key there is refused and leaves it as it
// was.
void KeyBindingTest::keptKeyOnlyInAFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("directory") << "directory";
}

void KeyBindingTest::keptKeyOnlyInAFile()
{
    QFETCH(QString, what);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("vellicor"))));
    const QString path = home.filePath(QStringLiteral("vellicor/vellicor.conf"));
    const QString fifo = what == QLatin1String("link") ? home.filePath(QStringLiteral("fifo")) : path;
    if (what == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (fifo != path)
            QVERIFY(QFile::link(fifo, path));
    }
    const auto kind = [](const QString &p) {
        struct stat st;
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const mode_t before = kind(path);

    QString kept = QStringLiteral("unread");
    QVERIFY2(returnsWithoutAWriter(fifo, [&] { kept = Module1::storedFreezeKey(); }), "waited on the FIFO");
    QCOMPARE(kept, QString());

    bool stored = true;
    QString why;
    QVERIFY2(returnsWithoutAWriter(fifo, [&] { stored = Module1::storeFreezeKey(QStringLiteral("<Super>F12"), &why); }),
             "waited on the FIFO");
    QVERIFY(!stored);
    QVERIFY2(why.contains(path), qPrintable(why));
    QCOMPARE(kind(path), before);
    if (fifo != path)
        QCOMPARE(kind(fifo), mode_t(S_IFIFO));
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_GUILESS_MAIN(KeyBindingTest)
#include "tst_keybinding.moc"
