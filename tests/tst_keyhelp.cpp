// The one table of the board's keys and gestures: the README's table lists
// exactly its keys, `vellicor --help` prints every row in the program's
// language, each row has its English, and the help over the board is large
// enough to read on a laptop's screen and on a 4K one.
#include "app/helpoverlay.h"
#include "app/keyhelp.h"
#include "app/translations.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// The first cells of the rows of the README's table under "## On the board",
// as written there.
QStringList readmeKeys(QString *why)
{
    QFile file(QStringLiteral(VELLICOR_README));
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return {};
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const qsizetype section = lines.indexOf(QStringLiteral("## On the board"));
    if (section < 0) {
        *why = QStringLiteral("no section \"## On the board\"");
        return {};
    }
    // The heading, the line under it, then a row to a line up to the first
    // line that is no row.
    qsizetype i = section + 1;
    while (i < lines.size() && !lines[i].startsWith(QLatin1Char('|')))
        ++i;
    QStringList keys;
    for (i += 2; i < lines.size() && lines[i].startsWith(QLatin1Char('|')); ++i)
        keys << lines[i].section(QLatin1Char('|'), 1, 1).trimmed();
    return keys;
}

struct Run {
    int exitCode = -1;
    QString out;
};

Run help(const QString &lang)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), lang);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELLICOR_EXE), {QStringLiteral("--help")});
    Run r;
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

bool ascii(const char *text)
{
    for (const char *c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x80)
            return false;
    return true;
}

} // namespace

class KeyHelpTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Translations::install(QString()); }
    void readmeListsTheKeys();
    void everyRowInEnglish();
    void helpPrintsEveryRow_data();
    void helpPrintsEveryRow();
    void overlayIsReadable_data();
    void overlayIsReadable();
};

void KeyHelpTest::readmeListsTheKeys()
{
    // The README speaks English: its keys are the table's English ones, in
    // the table's order.
    QCOMPARE(Translations::install(QStringLiteral("en_US")), QStringLiteral("en"));
    QStringList table;
    for (const KeyHelp::Row &row : KeyHelp::rows())
        table << KeyHelp::keys(row);
    QString why;
    const QStringList readme = readmeKeys(&why);
    QVERIFY2(!readme.isEmpty(), qPrintable(why));
    for (qsizetype i = 0; i < std::max(table.size(), readme.size()); ++i)
        QVERIFY2(table.value(i) == readme.value(i),
                 qPrintable(QStringLiteral("row %1: the table has \"%2\", the README \"%3\"")
                                .arg(i + 1)
                                .arg(table.value(i), readme.value(i))));
}

void KeyHelpTest::everyRowInEnglish()
{
    QCOMPARE(Translations::install(QStringLiteral("en_US")), QStringLiteral("en"));
    const auto english = [](const char *source, const QString &shown) {
        // Only a text of Latin letters and signs may stay as it is (N, Ctrl+L).
        return ascii(source) ? shown == QString::fromUtf8(source) : !shown.isEmpty() && shown != QString::fromUtf8(source);
    };
    for (const KeyHelp::Row &row : KeyHelp::rows()) {
        QVERIFY2(english(row.keys, KeyHelp::keys(row)), row.keys);
        QVERIFY2(english(row.does, KeyHelp::does(row)), row.does);
        QVERIFY2(ascii(KeyHelp::keys(row).toUtf8().constData()), row.keys);
    }
    QVERIFY(KeyHelp::title() != QString::fromUtf8("画板上的按键和手势"));
    QVERIFY(ascii(KeyHelp::closing().toUtf8().constData()));
}

void KeyHelpTest::helpPrintsEveryRow_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("translation"); // what Translations::install loads for it
    QTest::newRow("English") << "en_GB.UTF-8" << "en_GB";
    QTest::newRow("C: the program's own words") << "C" << "";
    QTest::newRow("Chinese") << "zh_CN.UTF-8" << "";
}

void KeyHelpTest::helpPrintsEveryRow()
{
    QFETCH(QString, lang);
    QFETCH(QString, translation);
    const Run run = help(lang);
    QCOMPARE(run.exitCode, 0);
    Translations::install(translation);
    // Each row on a line of its own (a long key has its words on the next),
    // in the table's order.
    qsizetype at = run.out.indexOf(KeyHelp::title());
    QVERIFY2(at >= 0, qPrintable(run.out));
    for (const KeyHelp::Row &row : KeyHelp::rows()) {
        const QRegularExpression line(QStringLiteral("\\n  %1\\s+%2\\n")
                                          .arg(QRegularExpression::escape(KeyHelp::keys(row)),
                                               QRegularExpression::escape(KeyHelp::does(row))));
        const QRegularExpressionMatch found = line.match(run.out, at);
        QVERIFY2(found.hasMatch(), qPrintable(QStringLiteral("no line for %1 after %2 in:\n%3")
                                                  .arg(KeyHelp::keys(row))
                                                  .arg(at)
                                                  .arg(run.out)));
        at = found.capturedEnd() - 1;
    }
}

void KeyHelpTest::overlayIsReadable_data()
{
    QTest::addColumn<QSize>("board");
    QTest::addColumn<QString>("locale");
    for (const QSize size : {QSize(1280, 800), QSize(1366, 768), QSize(1920, 1080), QSize(3840, 2160)})
        for (const char *locale : {"", "en_US"})
            QTest::addRow("%dx%d %s", size.width(), size.height(), *locale ? locale : "zh")
                << size << QString::fromLatin1(locale);
}

void KeyHelpTest::overlayIsReadable()
{
    QFETCH(QSize, board);
    QFETCH(QString, locale);
    Translations::install(locale);
    const HelpOverlay::Layout layout = HelpOverlay::layoutFor(board);
    // All of it on the board, with its letters a sixtieth of the screen's
    // height or more (13 px at 800 rows, 36 at 2160), never below 12 px.
    QVERIFY2(layout.size.width() <= board.width() && layout.size.height() <= board.height(),
             qPrintable(QStringLiteral("%1x%2").arg(layout.size.width()).arg(layout.size.height())));
    QVERIFY2(layout.pixelSize >= std::max(12, board.height() / 60),
             qPrintable(QStringLiteral("letters of %1 px").arg(layout.pixelSize)));
    // It uses the room it has: a larger screen, larger letters.
    if (board.height() > 1080)
        QVERIFY(layout.pixelSize > HelpOverlay::layoutFor(QSize(1920, 1080)).pixelSize);
}

QTEST_MAIN(KeyHelpTest)
#include "tst_keyhelp.moc"
