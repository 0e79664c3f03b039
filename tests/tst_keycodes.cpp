// Mapping of Qt key events to the virtual-key codes the board's commands use.

#include "desktop/keycodes.h"

#include <QKeyEvent>
#include <QTest>

class tst_KeyCodes : public QObject
{
    Q_OBJECT
private slots:
    void virtualKeyCode_data();
    void virtualKeyCode();
    void otherKeysAreNotTheClearKey_data();
    void otherKeysAreNotTheClearKey();
};

namespace {

// X key codes of a PC keyboard (evdev code + 8).
constexpr quint32 kXLeftOf1 = 49;
constexpr quint32 kXEscape = 9;
constexpr quint32 kXKeyO = 32;
constexpr quint32 kXKeyA = 38;
constexpr quint32 kXReturn = 36;
constexpr quint32 kXKeypadEnter = 104;

int mapKey(int key, Qt::KeyboardModifiers modifiers, const QString &text, quint32 scanCode, bool x11)
{
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
    return KeyCodes::virtualKeyCode(event, x11);
}

} // namespace

void tst_KeyCodes::virtualKeyCode_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("scanCode");
    QTest::addColumn<bool>("x11");
    QTest::addColumn<int>("expected");

    const Qt::KeyboardModifiers none;
    // The options key is the letter O of the layout, either case, any modifier.
    QTest::newRow("o") << int(Qt::Key_O) << none << "o" << 0u << false << 79;
    QTest::newRow("shift+O") << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "O" << 0u << false << 79;
    QTest::newRow("ctrl+O") << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x0f" << 0u << false
                            << 79;
    QTest::newRow("alt+O") << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::AltModifier) << "o" << 0u << false << 79;
    QTest::newRow("o on X11") << int(Qt::Key_O) << none << "o" << kXKeyO << true << 79;
    QTest::newRow("shift+O on X11") << int(Qt::Key_O) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "O" << kXKeyO
                                    << true << 79;

    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << 0u << false << 27;
    QTest::newRow("escape on X11") << int(Qt::Key_Escape) << none << "\x1b" << kXEscape << true << 27;

    // On X11 the clear key is the physical key left of 1, whatever it types.
    QTest::newRow("US ` on X11") << int(Qt::Key_QuoteLeft) << none << "`" << kXLeftOf1 << true << 192;
    QTest::newRow("US shift+~ on X11") << int(Qt::Key_AsciiTilde) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "~"
                                       << kXLeftOf1 << true << 192;
    QTest::newRow("French ² on X11") << int(Qt::Key_twosuperior) << none << "²" << kXLeftOf1 << true << 192;
    QTest::newRow("German dead ^ on X11") << int(Qt::Key_Dead_Circumflex) << none << "" << kXLeftOf1 << true << 192;
    QTest::newRow("ctrl on the key left of 1") << int(Qt::Key_QuoteLeft) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                               << "" << kXLeftOf1 << true << 192;
    QTest::newRow("unknown keysym on the key left of 1") << int(Qt::Key_unknown) << none << "" << kXLeftOf1 << true
                                                         << 192;
    // Without X11's key codes the US layout's character decides.
    QTest::newRow("` elsewhere") << int(Qt::Key_QuoteLeft) << none << "`" << 0u << false << 192;
    QTest::newRow("~ elsewhere") << int(Qt::Key_AsciiTilde) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "~" << 0u
                                 << false << 192;
    // A scan code of 49 means nothing off X11: N stays N.
    QTest::newRow("scan code 49 off X11") << int(Qt::Key_N) << none << "n" << kXLeftOf1 << false << 78;

    QTest::newRow("return") << int(Qt::Key_Return) << none << "\r" << 0u << false << 13;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r" << 0u
                                  << false << 13;
    QTest::newRow("return on X11") << int(Qt::Key_Return) << none << "\r" << kXReturn << true << 13;
    QTest::newRow("keypad enter on X11") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r"
                                         << kXKeypadEnter << true << 13;

    QTest::newRow("A") << int(Qt::Key_A) << none << "a" << 0u << false << 65;
    QTest::newRow("A on X11") << int(Qt::Key_A) << none << "a" << kXKeyA << true << 65;
    QTest::newRow("M") << int(Qt::Key_M) << none << "m" << 0u << false << 77;
    QTest::newRow("Z") << int(Qt::Key_Z) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "Z" << 0u << false << 90;
    // Layouts without Latin letters: the key's place on a US keyboard.
    QTest::newRow("Russian щ at O") << 0x0429 << none << "щ" << kXKeyO << true << 79;
    QTest::newRow("Russian shift+Щ at O") << 0x0429 << Qt::KeyboardModifiers(Qt::ShiftModifier) << "Щ" << kXKeyO
                                          << true << 79;
    QTest::newRow("Greek ο at O") << 0x039f << none << "ο" << kXKeyO << true << 79;
    QTest::newRow("Hebrew ם at O") << 0x05dd << none << "ם" << kXKeyO << true << 79;
    QTest::newRow("Russian ф at A") << 0x0424 << none << "ф" << kXKeyA << true << 65;
    QTest::newRow("Russian я at Z") << 0x042f << none << "я" << 52u << true << 90;
    QTest::newRow("Russian ж at ;") << 0x0416 << none << "ж" << 47u << true << 0;
    // Latin layouts: the letter typed decides, wherever its key is.
    QTest::newRow("Dvorak r at O") << int(Qt::Key_R) << none << "r" << kXKeyO << true << 82;
    QTest::newRow("Dvorak o at S") << int(Qt::Key_O) << none << "o" << 39u << true << 79;
    QTest::newRow("AZERTY a at Q") << int(Qt::Key_A) << none << "a" << 24u << true << 65;
    QTest::newRow("French é on 2") << int(Qt::Key_Eacute) << none << "é" << 11u << true << 0;
    QTest::newRow("Dvorak ' at Q") << int(Qt::Key_Apostrophe) << none << "'" << 24u << true << 0;
    // Without X11's key codes there is no place to go by.
    QTest::newRow("Russian щ elsewhere") << 0x0429 << none << "щ" << 0u << false << 0;
    QTest::newRow("0") << int(Qt::Key_0) << none << "0" << 0u << false << 48;
    QTest::newRow("5") << int(Qt::Key_5) << none << "5" << 0u << false << 53;
    QTest::newRow("9") << int(Qt::Key_9) << none << "9" << 0u << false << 57;
    // The help's ? goes by the character: Shift and whichever key types it.
    QTest::newRow("US ? on X11") << int(Qt::Key_Question) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "?" << 61u
                                 << true << 191;
    QTest::newRow("US / on X11") << int(Qt::Key_Slash) << none << "/" << 61u << true << 191;
    QTest::newRow("German ? on X11") << int(Qt::Key_Question) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "?"
                                     << 20u << true << 191;
    QTest::newRow("? elsewhere") << int(Qt::Key_Question) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "?" << 0u
                                 << false << 191;
    // The zoom's keys: the main row's = / + and -, and the keypad's +, - and 0.
    const Qt::KeyboardModifiers keypad(Qt::KeypadModifier);
    QTest::newRow("=") << int(Qt::Key_Equal) << none << "=" << 21u << true << 187;
    QTest::newRow("shift+= is +") << int(Qt::Key_Plus) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "+" << 21u
                                  << true << 187;
    QTest::newRow("-") << int(Qt::Key_Minus) << none << "-" << 20u << true << 189;
    QTest::newRow("shift+- is _") << int(Qt::Key_Underscore) << Qt::KeyboardModifiers(Qt::ShiftModifier) << "_"
                                  << 20u << true << 189;
    QTest::newRow("keypad +") << int(Qt::Key_Plus) << keypad << "+" << 86u << true << 107;
    QTest::newRow("keypad -") << int(Qt::Key_Minus) << keypad << "-" << 82u << true << 109;
    QTest::newRow("keypad 0") << int(Qt::Key_0) << keypad << "0" << 90u << true << 96;
    QTest::newRow("keypad 0 elsewhere") << int(Qt::Key_0) << keypad << "0" << 0u << false << 96;
}

void tst_KeyCodes::virtualKeyCode()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(quint32, scanCode);
    QFETCH(bool, x11);
    QFETCH(int, expected);

    QCOMPARE(mapKey(key, modifiers, text, scanCode, x11), expected);
}

void tst_KeyCodes::otherKeysAreNotTheClearKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("scanCode");
    QTest::addColumn<bool>("x11");

    // On X11 a ` typed on another physical key (some layouts put it there)
    // is not the clear key: the command is bound to the key, not the character.
    QTest::newRow("` on another X11 key") << int(Qt::Key_QuoteLeft) << "`" << 22u << true;
    QTest::newRow("~ on another X11 key") << int(Qt::Key_AsciiTilde) << "~" << 51u << true;
    // The keys around it.
    QTest::newRow("1 on X11") << int(Qt::Key_1) << "1" << 10u << true;
    QTest::newRow("tab on X11") << int(Qt::Key_Tab) << "\t" << 23u << true;
    QTest::newRow("apostrophe") << int(Qt::Key_Apostrophe) << "'" << 0u << false;
    QTest::newRow("twosuperior off X11") << int(Qt::Key_twosuperior) << "²" << 0u << false;
    QTest::newRow("P") << int(Qt::Key_P) << "p" << 0u << false;
}

void tst_KeyCodes::otherKeysAreNotTheClearKey()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(quint32, scanCode);
    QFETCH(bool, x11);

    const int code = mapKey(key, {}, text, scanCode, x11);
    QVERIFY2(code != 192, qPrintable(QString::number(code)));
    QVERIFY(code != 79);
    QVERIFY(code != 27);
}

QTEST_MAIN(tst_KeyCodes)
#include "tst_keycodes.moc"
