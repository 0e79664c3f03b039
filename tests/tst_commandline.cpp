// The command line: what each start asks for, and the texts and exit codes
// of the starts that only print.
#include "app/commandline.h"
#include "app/requests.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using CommandLine::Action;

namespace {

// The executable hands a plain request over itself, without this parser:
// where it does, it must ask exactly what the parser reads from the same
// words, and no option of Qt's may be among them (-display changes where
// the request goes). Nothing when the executable leaves the words to the
// program.
void checkPlainRequest(const QStringList &arguments)
{
    // The program's name goes first, as in a real argument list, because both readers are handed
    // the whole list.
    std::vector<std::string> words{"vellicor"};
    for (const QString &a : arguments)
        words.push_back(a.toStdString());
    // No value means that the words are left to the program. Then there is nothing to compare, and
    // the check passes.
    const std::optional<std::string> line = Requests::plainRequest(words);
    if (!line)
        return;
    const CommandLine::Parsed p = CommandLine::parse(QStringList{QStringLiteral("vellicor")} + arguments);
    // On a failure these macros return from this helper only: the failure is recorded, but the
    // calling test goes on with its own checks. They also need a function that returns void.
    QVERIFY2(p.run, qPrintable(p.err));
    QVERIFY(p.display.isEmpty());
    QVERIFY(p.action != Action::BindKey);
    // The expected line is built from what the parser read, so the two readers are compared byte
    // for byte, the monitor's name included.
    QCOMPARE(QByteArray::fromStdString(*line), CommandLine::requestLine({p.action, p.monitor}));
}

} // namespace

// Qt Test fills a test's rows from the slot of the same name ending in _data. The first tests call
// the parser directly; the autostart ones start the built executable and look at the files it
// leaves.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void qtOptions_data();
    void qtOptions();
    void requestWordsRoundTrip();
    void printableText_data();
    void printableText();
    void monitorsAndKeys_data();
    void monitorsAndKeys();
    void requestLines_data();
    void requestLines();
    void plainRequests_data();
    void plainRequests();
    void autostart_data();
    void autostart();
    void autostartFolder_data();
    void autostartFolder();
};

void CommandLineTest::parse_data()
{
    // The arguments stand without the program's name, which each test puts in front. In rows with
    // run false the action is only a filler, as parse() compares it for accepted command lines
    // alone.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of stdout ("" = nothing)
    QTest::addColumn<QString>("err"); // a part of stderr ("" = nothing)

    // The actions travel as plain int, a type that a test column can hold without any
    // registration.
    const int show = int(Action::Show), board = int(Action::Board), dock = int(Action::Dock), quit = int(Action::Quit);
    QTest::newRow("no option") << QStringList{} << true << show << 0 << "" << "";
    QTest::newRow("--board") << QStringList{"--board"} << true << board << 0 << "" << "";
    QTest::newRow("-b") << QStringList{"-b"} << true << board << 0 << "" << "";
    // The same action given twice is no conflict; only different ones are refused, as in "two
    // actions" below.
    QTest::newRow("--board twice") << QStringList{"--board", "-b"} << true << board << 0 << "" << "";
    QTest::newRow("--dock") << QStringList{"--dock"} << true << dock << 0 << "" << "";
    QTest::newRow("--quit") << QStringList{"--quit"} << true << quit << 0 << "" << "";
    QTest::newRow("--whiteboard") << QStringList{"--whiteboard"} << true << int(Action::Whiteboard) << 0 << "" << "";
    QTest::newRow("--blackboard") << QStringList{"--blackboard"} << true << int(Action::Blackboard) << 0 << "" << "";
    QTest::newRow("--help lists --whiteboard") << QStringList{"--help"} << false << show << 0 << "--whiteboard" << "";
    QTest::newRow("--help lists --blackboard") << QStringList{"--help"} << false << show << 0 << "--blackboard" << "";
    QTest::newRow("--help names the bus's methods") << QStringList{"--help"} << false << show << 0
                                                    << "Blackboard, Board, BoardOn(MONITOR), Dock, Quit, Show and Whiteboard"
                                                    << "";
    QTest::newRow("--whiteboard takes no monitor") << QStringList{"--whiteboard=HDMI-1"} << false << show << 2 << ""
                                                   << "vellicor:";
    QTest::newRow("--whiteboard and --blackboard") << QStringList{"--whiteboard", "--blackboard"} << false << show
                                                   << 2 << "" << "only one of";
    QTest::newRow("--help") << QStringList{"--help"} << false << show << 0 << "--board" << "";
    // --board and --quit together are an error by themselves, but help wins before that is looked
    // at: the exit code is 0 and stderr stays empty.
    QTest::newRow("-h beats the other options") << QStringList{"-h", "--board", "--quit"} << false << show << 0
                                           << "Usage: vellicor" << "";
    // Only the start of the number is compared, so a new version below 1 does not break the row.
    QTest::newRow("--version") << QStringList{"--version"} << false << show << 0 << "vellicor 0." << "";
    QTest::newRow("-v") << QStringList{"-v"} << false << show << 0 << "vellicor 0." << "";
    QTest::newRow("unknown long option") << QStringList{"--freeze"} << false << show << 2 << ""
                                         << "Unknown option 'freeze'";
    QTest::newRow("unknown short option") << QStringList{"-x"} << false << show << 2 << "" << "Unknown option 'x'";
    QTest::newRow("value for a flag") << QStringList{"--dock=now"} << false << show << 2 << "" << "vellicor:";
    // An empty name is not the same as no name: --board alone is accepted, --board= is refused.
    QTest::newRow("--board= without a monitor") << QStringList{"--board="} << false << show << 2 << ""
                                                << "not a monitor's name";
    QTest::newRow("--bind-key without its key") << QStringList{"--bind-key"} << false << show << 2 << ""
                                                << "Missing value";
    QTest::newRow("--bind-key and --board") << QStringList{"--bind-key", "F12", "-b"} << false << show << 2 << ""
                                            << "only one of";
    QTest::newRow("extra argument") << QStringList{"slides.pdf"} << false << show << 2 << ""
                                    << "unexpected argument 'slides.pdf'";
    QTest::newRow("extra argument after an action") << QStringList{"--board", "now"} << false << show << 2 << ""
                                                    << "unexpected argument 'now'";
    QTest::newRow("two actions") << QStringList{"--board", "--quit"} << false << show << 2 << "" << "only one of";
    // Qt's option is the last word here, so its value is missing. That has to be noticed even
    // though --board alone would be a complete request.
    QTest::newRow("Qt's option without its value") << QStringList{"--board", "-platform"} << false << show << 2 << ""
                                                   << "missing value after '-platform'";
    QTest::newRow("not quite Qt's option") << QStringList{"-platformx", "xcb"} << false << show << 2 << ""
                                           << "Unknown option";
    // Not every option of Qt's may be spelt this way: -platform=xcb is refused, while
    // -style=Windows and -stylesheet=a.qss are accepted in qtOptions_data().
    QTest::newRow("Qt's option spelt with =") << QStringList{"-platform=xcb"} << false << show << 2 << ""
                                              << "-platform";
    // What the user gave is shown, but never played to the terminal.
    QTest::newRow("an option with an escape") << QStringList{"--\x1b[2Jx"} << false << show << 2 << ""
                                              << "'\\x1b[2Jx'";
    // The literal is an a, the bell and a b. The bell must come out as the four visible characters
    // \x07, not as the control character.
    QTest::newRow("an argument with a bell") << QStringList{"--board", "a\ab"} << false << show << 2 << ""
                                             << "unexpected argument 'a\\x07b'";
    // Modifiers alone make no key: something has to follow them.
    QTest::newRow("--bind-key with no key") << QStringList{"--bind-key", "<Super>"} << false << show << 2 << ""
                                            << "'<Super>' is not a key such as '<Super>F12'";
    QTest::newRow("--bind-key with escape and bell") << QStringList{"--bind-key", "\x1b[31mF12\a"} << false << show << 2
                                                     << "" << "'\\x1b[31mF12\\x07' is not a key";
    // 10007 characters in all. The message must name the limit without repeating the whole key,
    // since parse() allows fewer than 400 characters of error text.
    QTest::newRow("--bind-key with a key too long")
        << QStringList{"--bind-key", "<Super>" + QString(10000, QLatin1Char('F'))} << false << show << 2 << ""
        << "at most 64 characters";
    const int autostart = int(Action::Autostart);
    // Both values lead to the same action. That on and off do different things is shown by
    // autostart(), which runs the executable.
    QTest::newRow("--autostart on") << QStringList{"--autostart", "on"} << true << autostart << 0 << "" << "";
    QTest::newRow("--autostart off") << QStringList{"--autostart", "off"} << true << autostart << 0 << "" << "";
    QTest::newRow("--autostart=on") << QStringList{"--autostart=on"} << true << autostart << 0 << "" << "";
    QTest::newRow("--autostart with neither") << QStringList{"--autostart", "yes"} << false << show << 2 << ""
                                              << "'yes' is neither on nor off";
    // The value is compared by case, so ON is as wrong as yes.
    QTest::newRow("--autostart ON") << QStringList{"--autostart", "ON"} << false << show << 2 << ""
                                    << "neither on nor off";
    QTest::newRow("--autostart without its value") << QStringList{"--autostart"} << false << show << 2 << ""
                                                   << "Missing value";
    QTest::newRow("--autostart and --board") << QStringList{"--autostart", "on", "-b"} << false << show << 2 << ""
                                             << "only one of";
}

void CommandLineTest::qtOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("display");
    const int show = int(Action::Show), board = int(Action::Board);
    // An empty display means that none was given. Options such as -platform are accepted and
    // otherwise leave no trace in the fields compared here.
    QTest::newRow("-platform") << QStringList{"-platform", "xcb"} << show << "";
    QTest::newRow("--platform, then --board") << QStringList{"--platform", "xcb", "--board"} << board << "";
    QTest::newRow("-display") << QStringList{"-display", ":5"} << show << ":5";
    // Qt's options may have one dash or two and may stand after the program's own. Only the
    // display's value is kept for the caller.
    QTest::newRow("-b before --display") << QStringList{"-b", "--display", "unix:7.0"} << board << "unix:7.0";
    QTest::newRow("-style and -style=") << QStringList{"-style", "Fusion", "-style=Windows"} << show << "";
    // Mixes options that stand alone (-reverse, -sync, -nograb) with ones that take the next word.
    // If -nograb were taken to need a value it would swallow -b, and the action would be Show
    // instead of Board.
    QTest::newRow("flags and values") << QStringList{"-reverse", "-sync", "-name", "v", "-title", "t", "-geometry",
                                                     "100x100", "-stylesheet=a.qss", "-nograb", "-b"}
                                      << board << "";
    // The word after -title is its value whatever it looks like. Read as an option it would turn a
    // plain start into a request to quit.
    QTest::newRow("a value that looks like an option") << QStringList{"-title", "--quit"} << show << "";
}

void CommandLineTest::qtOptions()
{
    QFETCH(QStringList, arguments);
    // These words contain options of Qt's, so if the executable handed one of them over by itself,
    // the comparison with the parser would show what got lost.
    checkPlainRequest(arguments);
    QFETCH(int, action);
    QFETCH(QString, display);
    const CommandLine::Parsed p = CommandLine::parse(QStringList{QStringLiteral("vellicor")} + arguments);
    QVERIFY2(p.run, qPrintable(p.err));
    QCOMPARE(p.exitCode, 0);
    QCOMPARE(int(p.action), action);
    QCOMPARE(p.display, display);
    // Options meant for Qt must not leave even a warning behind: the command line is accepted
    // without a word on stderr.
    QVERIFY2(p.err.isEmpty(), qPrintable(p.err));
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    checkPlainRequest(arguments);
    QFETCH(bool, run);
    QFETCH(int, action);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // The program's name is a full path here, while the help row expects "Usage: vellicor": the
    // texts must use the short name whatever the program was started as.
    const CommandLine::Parsed p = CommandLine::parse(QStringList{QStringLiteral("/usr/bin/vellicor")} + arguments);
    QCOMPARE(p.run, run);
    QCOMPARE(p.exitCode, exitCode);
    // A refused command line carries out no action, so its action is not compared.
    if (run)
        QCOMPARE(int(p.action), action);
    // An empty column demands that nothing at all was printed; otherwise the text need only occur
    // somewhere in the output. The same goes for stderr below.
    if (out.isEmpty())
        QVERIFY2(p.out.isEmpty(), qPrintable(p.out));
    else
        QVERIFY2(p.out.contains(out), qPrintable(p.out));
    if (err.isEmpty()) {
        QVERIFY2(p.err.isEmpty(), qPrintable(p.err));
    } else {
        QVERIFY2(p.err.contains(err), qPrintable(p.err));
        // Every usage error says where to look.
        QVERIFY2(p.err.contains(QStringLiteral("--help")), qPrintable(p.err));
    }
    // Two lines at most, of a sane length, and no control character.
    const QString text = p.out + p.err;
    // Other_Control covers escape, bell and delete as well as the C1 range from 0x80 to 0x9f. The
    // newline is the one exception, because messages and help consist of lines.
    QVERIFY2(std::none_of(text.begin(), text.end(), [](QChar c) { return c != u'\n' && c.category() == QChar::Other_Control; }),
             qPrintable(text));
    // Bounds what is quoted back to the user. The row with the key of 10007 characters is the one
    // that would break this if the key were shown uncut.
    if (!err.isEmpty())
        QVERIFY2(p.err.size() < 400, qPrintable(p.err.left(400)));
}

void CommandLineTest::requestWordsRoundTrip()
{
    // A set, so that two actions with the same word would leave fewer than four entries and fail
    // the count below.
    QSet<QByteArray> words;
    for (Action a : {Action::Show, Action::Board, Action::Dock, Action::Quit}) {
        const QByteArray w = CommandLine::requestWord(a);
        // The way back must give the same action: one side writes the word and the other has to
        // read it as it was meant.
        QCOMPARE(CommandLine::actionFromWord(w), std::optional<Action>(a));
        words << w;
    }
    QCOMPARE(words.size(), 4);
    QCOMPARE(CommandLine::methodName(Action::Board), QStringLiteral("Board"));
    // The method's name on the bus and the word of a request are two spellings: "Board" is the
    // method, and actionFromWord() does not take it for the word. Nothing is trimmed either, so a
    // word with its newline still attached is refused.
    QVERIFY(!CommandLine::actionFromWord("Board"));
    QVERIFY(!CommandLine::actionFromWord(""));
    QVERIFY(!CommandLine::actionFromWord("board\n"));
}

void CommandLineTest::printableText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "HDMI-1" << "HDMI-1";
    QTest::newRow("spaces stay") << " PROJ " << " PROJ ";
    // Only the control character itself is spelt out. The rest of the sequence, [2J, stays as
    // text, which without its escape does nothing on a terminal.
    QTest::newRow("escape and bell") << "\x1b[2J\a" << "\\x1b[2J\\x07";
    // Always two digits, so that a newline before a b reads \x0ab: the code 0a, then the letter.
    QTest::newRow("newline, tab, delete") << "a\nb\tc\x7f" << "a\\x0ab\\x09c\\x7f";
    // 0x9b is the one-character form of escape and '[', so hiding only the escape would let a
    // terminal sequence through. It is made from a QChar because it is meant as this one code, not
    // as a byte of UTF-8.
    QTest::newRow("a C1 control") << QString(QChar(0x9b)) + "31m" << "\\x9b31m";
    QTest::newRow("text that turns the line around") << QString(QChar(0x202e)) + "abc" << "\\u202eabc";
    QTest::newRow("a line separator") << QString(QChar(0x2028)) << "\\u2028";
    QTest::newRow("Chinese stays") << "投影仪" << "投影仪";
    // QString stores this letter as two 16-bit halves. Judged one by one the halves are no
    // printable characters, so the text has to be read by whole code points.
    QTest::newRow("a letter beyond 16 bits stays") << QString::fromUcs4(U"\U0001D49C") << QString::fromUcs4(U"\U0001D49C");
    // The limit is on the text itself: 65 characters become 64 and three dots, 67 in all, while
    // exactly 64 stay without dots.
    QTest::newRow("cut after 64 characters") << QString(65, QLatin1Char('a')) << QString(64, QLatin1Char('a')) + "...";
    QTest::newRow("64 characters stay") << QString(64, QLatin1Char('a')) << QString(64, QLatin1Char('a'));
}

void CommandLineTest::printableText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(CommandLine::printable(text), shown);
}

void CommandLineTest::monitorsAndKeys_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("monitor");
    QTest::addColumn<QString>("key");
    const int board = int(Action::Board), bind = int(Action::BindKey);
    QTest::newRow("--board=NAME") << QStringList{"--board=HDMI-1"} << board << "HDMI-1" << "";
    // An empty monitor is how the request says that no name was given; it is not an error as it is
    // in --board=.
    QTest::newRow("--board alone: under the pointer") << QStringList{"--board"} << board << "" << "";
    // The key may be the next word or follow an '='. Either way it is passed on as typed, angle
    // brackets included.
    QTest::newRow("--bind-key KEY") << QStringList{"--bind-key", "<Super>F12"} << bind << "" << "<Super>F12";
    QTest::newRow("--bind-key=KEY") << QStringList{"--bind-key=<Control><Alt>b"} << bind << "" << "<Control><Alt>b";
}

void CommandLineTest::monitorsAndKeys()
{
    QFETCH(QStringList, arguments);
    checkPlainRequest(arguments);
    QFETCH(int, action);
    QFETCH(QString, monitor);
    QFETCH(QString, key);
    const CommandLine::Parsed p = CommandLine::parse(QStringList{QStringLiteral("vellicor")} + arguments);
    // Shows the parser's own message if a row is refused, which says more than a bare failed
    // check.
    QVERIFY2(p.run, qPrintable(p.err));
    QCOMPARE(int(p.action), action);
    QCOMPARE(p.monitor, monitor);
    QCOMPARE(p.bindKey, key);
}

void CommandLineTest::requestLines_data()
{
    // Rows with valid false hold 0 and "" as fillers: requestLines() returns before it compares
    // them.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("monitor");
    QTest::newRow("board") << QByteArray("board") << true << int(Action::Board) << "";
    QTest::newRow("board on a monitor") << QByteArray("board DP-2") << true << int(Action::Board) << "DP-2";
    // The line is bytes and the monitor a QString, so this row proves that the name is decoded as
    // UTF-8 and, by the way back in requestLines(), encoded the same.
    QTest::newRow("a name in UTF-8") << QByteArray("board 投影") << true << int(Action::Board) << "投影";
    QTest::newRow("dock takes no name") << QByteArray("dock DP-2") << false << 0 << "";
    QTest::newRow("whiteboard") << QByteArray("whiteboard") << true << int(Action::Whiteboard) << "";
    QTest::newRow("blackboard") << QByteArray("blackboard") << true << int(Action::Blackboard) << "";
    QTest::newRow("whiteboard takes no name") << QByteArray("whiteboard DP-2") << false << 0 << "";
    // The word alone is valid and carries no key. A key in the request is refused, so a request
    // cannot bring a new one.
    QTest::newRow("bind the kept key again") << QByteArray("bindkey") << true << int(Action::BindKey) << "";
    QTest::newRow("bindkey takes no key") << QByteArray("bindkey <Super>F12") << false << 0 << "";
    // A single space parts the word from the name, so a name cannot contain one itself.
    // plainRequests_data() shows the other end: --board=DP 2 is not handed over at all.
    QTest::newRow("two words") << QByteArray("board DP-2 x") << false << 0 << "";
    QTest::newRow("a control character") << QByteArray("board D\x01P") << false << 0 << "";
    // One letter more than the 64 characters allowed.
    QTest::newRow("a name too long") << QByteArray("board ") + QByteArray(65, 'a') << false << 0 << "";
    // A name is taken exactly as it comes.
    QTest::newRow("a space after the name") << QByteArray("board DP-2 ") << false << 0 << "";
    QTest::newRow("a space before the word") << QByteArray(" dock") << false << 0 << "";
    // Only the bare word counts. The reader strips neither a carriage return nor a space, so
    // whoever takes the line off its transport has to remove the line's end first.
    QTest::newRow("a carriage return") << QByteArray("dock\r") << false << 0 << "";
}

void CommandLineTest::requestLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, valid);
    QFETCH(int, action);
    QFETCH(QString, monitor);
    const std::optional<CommandLine::Request> r = CommandLine::requestFromLine(line);
    // Turned into a bool first, so that a refused line and an accepted one can both be compared
    // with the row.
    QCOMPARE(bool(r), valid);
    if (!r)
        return;
    QCOMPARE(int(r->action), action);
    QCOMPARE(r->monitor, monitor);
    // Writing the request again must give the very bytes that were read. This holds since nothing
    // is trimmed or changed on the way in.
    QCOMPARE(CommandLine::requestLine(*r), line);
}

void CommandLineTest::plainRequests_data()
{
    // The rows with a line are simple requests that need nothing from the parser. All else, errors
    // and help included, stays with the program, which can print the right message.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line"); // "" = left to the program
    QTest::newRow("no option") << QStringList{} << "show";
    QTest::newRow("--board") << QStringList{"--board"} << "board";
    QTest::newRow("-b") << QStringList{"-b"} << "board";
    QTest::newRow("--board=MONITOR") << QStringList{"--board=DP-2"} << "board DP-2";
    QTest::newRow("a name in UTF-8") << QStringList{"--board=投影"} << "board 投影";
    QTest::newRow("--dock") << QStringList{"--dock"} << "dock";
    QTest::newRow("--quit") << QStringList{"--quit"} << "quit";
    QTest::newRow("--whiteboard") << QStringList{"--whiteboard"} << "whiteboard";
    QTest::newRow("--blackboard") << QStringList{"--blackboard"} << "blackboard";
    QTest::newRow("--board= without a monitor") << QStringList{"--board="} << "";
    // As a line this would be "board DP 2", which requestLines_data() has as invalid for its two
    // words. The program itself has to deal with it.
    QTest::newRow("a name with a space") << QStringList{"--board=DP 2"} << "";
    QTest::newRow("a name too long") << QStringList{"--board=" + QString(65, QLatin1Char('a'))} << "";
    QTest::newRow("--help") << QStringList{"--help"} << "";
    QTest::newRow("--version") << QStringList{"--version"} << "";
    QTest::newRow("--bind-key") << QStringList{"--bind-key", "F12"} << "";
    // The display decides where a request goes, and the short way does not look at it. So --board
    // is not handed over here although it is a plain request by itself.
    QTest::newRow("-display") << QStringList{"-display", ":5", "--board"} << "";
    QTest::newRow("--board then -display") << QStringList{"--board", "-display"} << "";
    QTest::newRow("-platform") << QStringList{"-platform", "xcb"} << "";
    // Taking the first action and dropping the second would hide the mistake; left to the program,
    // it ends in the usage error.
    QTest::newRow("two actions") << QStringList{"--board", "--quit"} << "";
    QTest::newRow("unknown option") << QStringList{"--freeze"} << "";
}

void CommandLineTest::plainRequests()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    std::vector<std::string> words{"vellicor"};
    for (const QString &a : arguments)
        words.push_back(a.toStdString());
    const std::optional<std::string> got = Requests::plainRequest(words);
    // No value becomes an empty string, which is how the rows write "left to the program".
    QCOMPARE(got ? QString::fromStdString(*got) : QString(), line);
    // The rows fix the expected line; this also holds it against the parser, so that the two
    // cannot drift apart together with only one of them being tested.
    checkPlainRequest(arguments);
}

namespace {

// The exit code stays -1 when the program could not be started, crashed or ran out of time. No row
// expects -1, so each of these fails the test.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The executable itself, with no display: --autostart starts no program.
Run runExecutable(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(VELLICOR_EXE), arguments);
    Run r;
    // Waits first, because exit status, exit code and output are complete only when the process
    // has ended. If the time runs out, the early return destroys the QProcess, which kills the
    // program, so that none is left running.
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Starts from the machine's environment, so that paths and library settings still work, and
// removes what would let the tester's own desktop or configuration decide. Each test then sets the
// variables it is about.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP"})
        env.remove(QLatin1String(name));
    return env;
}

} // namespace

void CommandLineTest::autostart_data()
{
    // For "folder" entryAfter has no effect, because autostart() returns before it is compared.
    // These rows end with exit code 1, since a folder is neither replaced nor removed.
    QTest::addColumn<QString>("before"); // what is at the entry's path: "", "file", "link", "folder"
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of stdout ("" = nothing)
    QTest::addColumn<bool>("entryAfter");

    QTest::newRow("on") << "" << "on" << 0 << "now starts with the desktop" << true;
    QTest::newRow("on over an old entry") << "file" << "on" << 0 << "now starts with the desktop" << true;
    // The link is replaced, and what it points to stays as it was.
    QTest::newRow("on over a link") << "link" << "on" << 0 << "now starts with the desktop" << true;
    QTest::newRow("on over a folder") << "folder" << "on" << 1 << "" << false;
    QTest::newRow("off") << "file" << "off" << 0 << "no longer starts with the desktop: removed" << false;
    QTest::newRow("off with a link") << "link" << "off" << 0 << "no longer starts with the desktop: removed" << false;
    // Switching off what is not on is no error: the exit code is 0, and only the message differs
    // from a real removal.
    QTest::newRow("off with nothing there") << "" << "off" << 0 << "does not start with the desktop" << false;
    QTest::newRow("off with a folder") << "folder" << "off" << 1 << "" << false;
}

void CommandLineTest::autostart()
{
    QFETCH(QString, before);
    QFETCH(QString, value);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(bool, entryAfter);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString entry = config + QStringLiteral("/autostart/vellicor.desktop");
    const QString outside = dir.filePath(QStringLiteral("outside.desktop"));
    const QByteArray outsideText = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    // Only the parent folder is made, so that each row can put its own thing, or nothing, at the
    // entry's path.
    QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    {
        // The block closes the file, and so writes its text out, before it is copied or linked
        // below.
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(outsideText);
    }
    // The copy is an entry of another program, so "on" has to replace its text and not merely find
    // a file there. The link points at the outside file: writing through it would change that
    // file, which the comparison further down would notice.
    if (before == QLatin1String("file"))
        QVERIFY(QFile::copy(outside, entry));
    else if (before == QLatin1String("link"))
        QVERIFY(QFile::link(outside, entry));
    else if (before == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(entry));

    QProcessEnvironment env = withoutDisplay();
    // Points the program at the temporary folder. Without this line it would change the autostart
    // entry of whoever runs the test.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    const Run r = runExecutable({QStringLiteral("--autostart"), value}, env);
    QCOMPARE(r.exitCode, exitCode);
    // On success stdout names the entry's path and stderr is silent; on failure it is the other
    // way round. A user can thus always see which file is meant.
    if (exitCode == 0) {
        QVERIFY2(r.out.contains(out) && r.out.contains(entry), qPrintable(r.out));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        // A named desktop reads the folder: no word of window managers.
        QVERIFY2(!r.out.contains(QStringLiteral("i3")), qPrintable(r.out));
    } else {
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        QVERIFY2(r.err.contains(entry), qPrintable(r.err));
    }

    // Whatever was outside the folder is untouched.
    QFile o(outside);
    QVERIFY(o.open(QIODevice::ReadOnly));
    QCOMPARE(o.readAll(), outsideText);
    const QFileInfo after(entry);
    // The folder must still be a real one, neither removed nor replaced by a link or a file.
    if (before == QLatin1String("folder")) {
        QVERIFY(after.isDir() && !after.isSymLink());
        return;
    }
    // exists() follows links and is false for one that points nowhere, so isSymLink() is asked as
    // well: such a link left behind would still count as an entry.
    QCOMPARE(after.exists() || after.isSymLink(), entryAfter);
    // No temporary file stays behind.
    QCOMPARE(QDir(after.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             entryAfter ? 1 : 0);
    if (!entryAfter)
        return;
    // After "on over a link" there must be a regular file in the link's place.
    QVERIFY(after.isFile() && !after.isSymLink());
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // The entry must name the executable by its absolute path with links resolved, as the desktop
    // starts it from some other folder. The expected value is resolved the same way.
    const QString exec = QFileInfo(QStringLiteral(VELLICOR_EXE)).canonicalFilePath();
    QVERIFY2(text.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(text));
    // The newlines on both sides make this match a whole line, so a longer path or extra arguments
    // would not pass.
    QVERIFY2(text.contains(QStringLiteral("\nExec=") + exec + QLatin1Char('\n')), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=true\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\nType=Application\n")), qPrintable(text));
    // The tool is optional: where it is not installed the path is empty and this last check is
    // left out. Its own output becomes the message of a failure.
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validate.isEmpty()) {
        QProcess v;
        v.start(validate, {entry});
        QVERIFY(v.waitForFinished(15000));
        QVERIFY2(v.exitCode() == 0, v.readAllStandardOutput().constData());
    }
}

// Where the entry goes, and what the message says where no desktop is named.
void CommandLineTest::autostartFolder_data()
{
    QTest::addColumn<QString>("configHome"); // "" unset; relative paths do not count
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QString>("entry"); // below the temporary folder
    QTest::addColumn<bool>("windowManagerNote");

    QTest::newRow("XDG_CONFIG_HOME") << "config" << "KDE" << "config/autostart/vellicor.desktop" << false;
    QTest::newRow("no XDG_CONFIG_HOME") << "" << "XFCE" << "home/.config/autostart/vellicor.desktop" << false;
    // A relative path is treated as if the variable were not set: the entry goes below HOME, as in
    // the row before.
    QTest::newRow("a relative XDG_CONFIG_HOME") << "./config" << "MATE" << "home/.config/autostart/vellicor.desktop"
                                                << false;
    QTest::newRow("no desktop named") << "config" << "" << "config/autostart/vellicor.desktop" << true;
    // i3 is named here and still gets the note, so it is not enough to look at whether the
    // variable is empty.
    QTest::newRow("i3") << "config" << "i3" << "config/autostart/vellicor.desktop" << true;
}

void CommandLineTest::autostartFolder()
{
    QFETCH(QString, configHome);
    QFETCH(QString, desktop);
    QFETCH(QString, entry);
    QFETCH(bool, windowManagerNote);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = withoutDisplay();
    // Set in every row, so that the fallback to HOME ends in the temporary folder and not in the
    // tester's own. The folder itself is not created here.
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    // A relative path is given as it is, the others below the temporary folder.
    const bool relative = configHome.startsWith(QLatin1Char('.'));
    // An empty column leaves the variable unset instead of setting it to an empty text.
    if (!configHome.isEmpty())
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), relative ? configHome : dir.filePath(configHome));
    if (!desktop.isEmpty())
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
    const QString path = dir.filePath(entry);

    // "on" has to run first, with the same environment: "off" below must find and remove just the
    // entry made here, which proves that both work out the same path.
    const Run on = runExecutable({QStringLiteral("--autostart"), QStringLiteral("on")}, env);
    QCOMPARE(on.exitCode, 0);
    QVERIFY2(on.out.contains(path), qPrintable(on.out));
    // Nothing was created beforehand, unlike in autostart(), so the program has made the missing
    // folders itself.
    QVERIFY(QFileInfo(path).isFile());
    // A window manager alone starts what its own configuration says.
    QCOMPARE(on.out.contains(QStringLiteral("~/.config/i3/config")), windowManagerNote);
    // Compared with the flag, not just required: desktops such as KDE or XFCE must get neither
    // hint, the others both.
    QCOMPARE(on.out.contains(QStringLiteral("~/.config/openbox/autostart")), windowManagerNote);
    const Run off = runExecutable({QStringLiteral("--autostart"), QStringLiteral("off")}, env);
    QCOMPARE(off.exitCode, 0);
    QVERIFY2(off.out.contains(path), qPrintable(off.out));
    // Only the entry has to be gone; the folders that "on" created are not looked at.
    QVERIFY(!QFileInfo::exists(path));
}

// A core application is enough, as nothing here opens a window. The tests therefore run on a
// machine without any display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
