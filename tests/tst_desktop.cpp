// The main window among other programs: text from an input method goes into
// notes, and Alt holds the pointer so that a window manager's Alt + drag
// cannot take the drag away from the board.

#include "app/form1.h"
#include "app/notes.h"
#include "options/module1.h"
#include "testsupport.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

void commit(QWidget *to, const QString &text)
{
    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(to, &preedit);
    QInputMethodEvent done;
    done.setCommitString(text);
    QCoreApplication::sendEvent(to, &done);
}

} // namespace

class Desktop : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        Module1::zeroAll();
        m_form = TestSupport::makeBoard(TestSupport::plainPicture(QColor(128, 128, 128))).form;
        QVERIFY(TestSupport::showAndFreeze(*m_form)); // the board
    }
    void cleanup() { m_form.reset(); }

    void inputMethodTextBecomesANote()
    {
        m_form->board().gestures().clickx = 150 * 15;
        m_form->board().gestures().clicky = 90 * 15;
        m_form->OpenNoteEditor();
        QLineEdit *editor = m_form->notes().Text1;
        QVERIFY(editor->hasFocus());

        commit(editor, QStringLiteral("你好"));
        QCOMPARE(editor->text(), QStringLiteral("你好"));
        // Text from an input method restyles the editor like typed text.
        Module1::notecolor = Module1::kBlue;
        commit(editor, QStringLiteral("世界"));
        QCOMPARE(editor->palette().color(QPalette::Text), QColor(Qt::blue));

        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(Module1::notecount, 1);
        QLabel *note = m_form->notes().label1[1];
        QCOMPARE(note->text(), QStringLiteral("你好世界"));
        QCOMPARE(note->mapTo(m_form.get(), QPoint(0, 0)), QPoint(150, 90));
        QVERIFY(!editor->isVisible());
    }

    void altHoldsThePointerUntilTheDragEnds_data()
    {
        QTest::addColumn<bool>("releaseAltFirst");
        QTest::newRow("Alt let go after the drag") << false;
        QTest::newRow("Alt let go during the drag") << true;
    }
    void altHoldsThePointerUntilTheDragEnds()
    {
        QFETCH(bool, releaseAltFirst);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QTest::keyPress(m_form.get(), Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(QWidget::mouseGrabber(), m_form.get());

        QTest::mousePress(m_form.get(), Qt::LeftButton, Qt::AltModifier, QPoint(100, 100));
        QTest::mouseMove(m_form.get(), QPoint(160, 140));
        if (releaseAltFirst) {
            QTest::keyRelease(m_form.get(), Qt::Key_Alt, Qt::NoModifier);
            // Still dragging: the pointer stays with the board.
            QCOMPARE(QWidget::mouseGrabber(), m_form.get());
            QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::NoModifier, QPoint(160, 140));
        } else {
            QTest::mouseRelease(m_form.get(), Qt::LeftButton, Qt::AltModifier, QPoint(160, 140));
            QCOMPARE(QWidget::mouseGrabber(), m_form.get());
            QTest::keyRelease(m_form.get(), Qt::Key_Alt, Qt::NoModifier);
        }
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
    }

    void altInTheNoteEditorHoldsThePointerToo()
    {
        m_form->OpenNoteEditor();
        QLineEdit *editor = m_form->notes().Text1;
        QTest::keyPress(editor, Qt::Key_Alt, Qt::AltModifier);
        QCOMPARE(QWidget::mouseGrabber(), m_form.get());
        QTest::keyRelease(editor, Qt::Key_Alt, Qt::NoModifier);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
    }

private:
    std::unique_ptr<Form1> m_form;
};

QTEST_MAIN(Desktop)
#include "tst_desktop.moc"
