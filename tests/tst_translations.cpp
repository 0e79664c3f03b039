// The program's language: which locale the environment names, the
// translation it loads, and the dialog, messages and card in it. The
// program's own texts stay its Chinese ones, and the settings its words
// write (the notes' face names) stay the same in every language.

#include "app/translations.h"
#include "app/tray.h"
#include "draw/arrow.h"
#include "options/formoptions.h"
#include "options/module1.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

class tst_Translations : public QObject
{
    Q_OBJECT
private slots:
    void chosenLocale_data();
    void chosenLocale();
    void dialogInTheLanguage_data();
    void dialogInTheLanguage();
    void cardInTheLanguage_data();
    void cardInTheLanguage();
    void englishCaptionsFitTheirControls();
    void cleanup() { Translations::install(QString()); }
};

void tst_Translations::chosenLocale_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QString>("locale");

    const auto row = [](const char *name, QStringList env, const char *locale) {
        QTest::newRow(name) << env << QString::fromLatin1(locale);
    };
    row("nothing set", {}, "");
    row("all empty", {"LC_ALL=", "LC_MESSAGES=", "LANG="}, "");
    row("LANG=C", {"LANG=C"}, "");
    row("LANG=C.UTF-8", {"LANG=C.UTF-8"}, "");
    row("LANG=POSIX", {"LANG=POSIX"}, "");
    row("LANG=zh_CN.UTF-8", {"LANG=zh_CN.UTF-8"}, "");
    row("LANG=zh_TW.Big5", {"LANG=zh_TW.Big5"}, "");
    row("LANG=zh", {"LANG=zh"}, "");
    row("LANG=en_US.UTF-8", {"LANG=en_US.UTF-8"}, "en_US");
    row("LANG=en_GB", {"LANG=en_GB"}, "en_GB");
    row("LANG=de_DE@euro", {"LANG=de_DE@euro"}, "de_DE");
    row("LANG=de_DE.UTF-8@euro", {"LANG=de_DE.UTF-8@euro"}, "de_DE");
    row("LANG=fr", {"LANG=fr"}, "fr");
    row("LC_MESSAGES before LANG", {"LC_MESSAGES=en_GB.UTF-8", "LANG=zh_CN.UTF-8"}, "en_GB");
    row("LC_MESSAGES=C before LANG", {"LC_MESSAGES=C", "LANG=de_DE.UTF-8"}, "");
    row("LC_ALL before LC_MESSAGES", {"LC_ALL=zh_CN.UTF-8", "LC_MESSAGES=en_US.UTF-8", "LANG=en_US.UTF-8"}, "");
    row("LC_ALL=de_DE before LANG", {"LC_ALL=de_DE.UTF-8", "LANG=zh_CN.UTF-8"}, "de_DE");
    row("empty LC_ALL is not set", {"LC_ALL=", "LANG=en_US.UTF-8"}, "en_US");
    row("empty LC_MESSAGES is not set", {"LC_MESSAGES=", "LANG=zh_TW.UTF-8"}, "");
    // Other categories say nothing of messages.
    row("LC_CTYPE alone", {"LC_CTYPE=en_US.UTF-8"}, "");
    row("LC_TIME beside LANG", {"LC_TIME=en_GB.UTF-8", "LANG=zh_CN.UTF-8"}, "");
}

void tst_Translations::chosenLocale()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, locale);
    QProcessEnvironment env;
    for (const QString &pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QCOMPARE(Translations::chosenLocale(env), locale);
}

void tst_Translations::dialogInTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("loaded");
    // title, Frame1, Commandclose, Commandexit, the third face (the Chinese
    // faces keep their own names), the first line colour
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("tooShort");
    QTest::addColumn<QStringList>("trayMenu");

    const QStringList chinese{QStringLiteral("选项   Tavrin制作"), QStringLiteral("字体"), QStringLiteral("关闭"),
                              QStringLiteral("退出程序"),          QStringLiteral("楷体"), QStringLiteral("红色")};
    const QStringList english{QStringLiteral("Options   made by Tavrin"),
                              QStringLiteral("Font"),
                              QStringLiteral("Close"),
                              QStringLiteral("Quit"),
                              QStringLiteral("楷体"),
                              QStringLiteral("Red")};
    const QString chineseTooShort = QStringLiteral("线的长度应大于箭头长度！");
    const QString englishTooShort = QStringLiteral("The line must be longer than the arrowhead!");
    const QStringList chineseMenu{QStringLiteral("冻结屏幕"), QStringLiteral("显示使用说明"), QStringLiteral("退出程序")};
    const QStringList englishMenu{QStringLiteral("Freeze the screen"), QStringLiteral("Show the card"),
                                  QStringLiteral("Quit")};
    QTest::newRow("own texts") << QString() << QString() << chinese << chineseTooShort << chineseMenu;
    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("en") << english << englishTooShort << englishMenu;
    QTest::newRow("en_GB") << QStringLiteral("en_GB") << QStringLiteral("en") << english << englishTooShort << englishMenu;
    // A language with no translation of its own is shown the English one.
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("en") << english << englishTooShort << englishMenu;
}

void tst_Translations::dialogInTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, loaded);
    QFETCH(QStringList, texts);
    QFETCH(QString, tooShort);
    QFETCH(QStringList, trayMenu);

    QCOMPARE(Translations::install(locale), loaded);
    Module1::zeroAll();
    formoptions d;
    QCOMPARE((QStringList{d.windowTitle(), d.Frame1->title(), d.Commandclose->text(), d.Commandexit->text(),
                          d.optionfontname[2]->text(), d.Combo1->itemText(0)}),
             texts);
    QCOMPARE(QCoreApplication::translate("Arrow", Arrow::kTooShort), tooShort);
    QObject owner;
    const Tray tray(QIcon(), {}, &owner);
    QStringList menu;
    for (const QAction *item : tray.menu()->actions())
        menu.append(item->text());
    QCOMPARE(menu, trayMenu);
    // The face written is the face's own name in any language.
    d.optionfontname[2]->click();
    QCOMPARE(Module1::notefont, QStringLiteral("楷体_GB2312"));
}

void tst_Translations::cardInTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("card");
    QTest::newRow("own texts") << QString() << QStringLiteral(":/card.png");
    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral(":/en/card.png");
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral(":/en/card.png");
}

void tst_Translations::cardInTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, card);
    Translations::install(locale);
    QCOMPARE(Translations::resource(QStringLiteral(":/card.png")), card);
    const QString twice = Translations::resource(QStringLiteral(":/card@2x.png"));
    QCOMPARE(twice, QString(card).replace(QStringLiteral("card.png"), QStringLiteral("card@2x.png")));
    // A picture of the card's size, and not the Chinese one where another
    // language is shown.
    const QImage shown(card);
    QCOMPARE(shown.size(), QSize(159, 234));
    QCOMPARE(QImage(twice).size(), QSize(318, 468));
    QCOMPARE(shown == QImage(QStringLiteral(":/card.png")), locale.isEmpty());
    // What has no translated copy is itself.
    QCOMPARE(Translations::resource(QStringLiteral(":/pointer.png")), QStringLiteral(":/pointer.png"));
}

// Translated captions are wider than the Chinese ones; none may be cut off.
void tst_Translations::englishCaptionsFitTheirControls()
{
    QCOMPARE(Translations::install(QStringLiteral("en_US")), QStringLiteral("en"));
    formoptions d;
    // A push button's hint has a least width of its own: its text, in its
    // frame's margins.
    for (QPushButton *b : {d.Commandclose, d.Commandexit})
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(b->text()));
    QList<QWidget *> captioned;
    for (QWidget *w : d.Label1)
        captioned.append(w);
    for (QWidget *w : d.Optionfontsize)
        captioned.append(w);
    for (QWidget *w : d.optionfontname)
        captioned.append(w);
    for (QWidget *w : captioned)
        QVERIFY2(w->sizeHint().width() <= w->width(),
                 qPrintable(QStringLiteral("%1 \"%2\" needs %3 pixels, has %4")
                                .arg(w->objectName(), w->property("text").toString())
                                .arg(w->sizeHint().width())
                                .arg(w->width())));
    for (QGroupBox *g : {d.Frame1, d.Frame2})
        QVERIFY2(g->fontMetrics().horizontalAdvance(g->title()) < g->width() - 16, qPrintable(g->title()));
    for (QComboBox *c : {d.Combo1, d.Combo2, d.Combo3})
        QVERIFY2(c->sizeHint().width() <= c->width(), qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                                                                     .arg(c->objectName())
                                                                     .arg(c->sizeHint().width())
                                                                     .arg(c->width())));
}

QTEST_MAIN(tst_Translations)
#include "tst_translations.moc"
