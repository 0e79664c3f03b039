#include "app/notes.h"

#include "draw/colors.h"
#include "options/module1.h"
#include "draw/twips.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <utility>

namespace {

int toPixels(float twips, float tpp)
{
    return twipsToPixels(twips, tpp);
}

// The note faces are the names Chinese Windows machines know. Where they are
// missing, stand in the closest style this machine has, so notes always show
// real glyphs: serif Ming for 宋体 and 仿宋, sans for 黑体, brush Kai for 楷体.
void installFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList serif = {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                               QStringLiteral("AR PL SungtiL GB"), QStringLiteral("WenQuanYi Zen Hei")};
    const QStringList sans = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                              QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Droid Sans Fallback")};
    const QStringList kai = {QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL KaitiM GB"),
                             QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                             QStringLiteral("WenQuanYi Zen Hei")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), serif);
    QFont::insertSubstitutions(QStringLiteral("仿宋_GB2312"), serif);
    QFont::insertSubstitutions(QStringLiteral("黑体"), sans);
    QFont::insertSubstitutions(QStringLiteral("楷体_GB2312"), kai);
}

void setTextColor(QWidget *w, int32_t bgr)
{
    QPalette pal = w->palette();
    const QColor c = colorFromBgr(bgr);
    pal.setColor(QPalette::Text, c);
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

// Where a note lies on the board: its page covers the board from its corner.
QRect onBoard(const QWidget *note)
{
    return QRect(note->parentWidget()->pos() + note->pos(), note->size());
}

} // namespace

Notes::Notes(QWidget *board, float twipsPerPixelX, float twipsPerPixelY, QObject *editorKeys)
    : QObject(board), m_board(board), m_editorKeys(editorKeys), m_tppX(twipsPerPixelX), m_tppY(twipsPerPixelY)
{ }

void Notes::prepare()
{
    if (Text1)
        return;
    installFontSubstitutes();
    QWidget *board = m_board;
    Text1 = new QLineEdit(board);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setMaxLength(kMaxChars);
    Text1->setGeometry(toPixels(1800, m_tppX), toPixels(1080, m_tppY), toPixels(1935, m_tppX),
                       toPixels(450, m_tppY));
    m_editorAt = Text1->pos();
    m_noteFont = Text1->font();
    Text1->setText(QStringLiteral("Text1"));
    connect(Text1, &QLineEdit::textChanged, this, &Notes::restyle);

    auto *tmpl = new QLabel(QStringLiteral("Label1"), board);
    tmpl->setObjectName(QStringLiteral("label1_0"));
    tmpl->setGeometry(toPixels(1440, m_tppX), toPixels(1080, m_tppY), toPixels(540, m_tppX),
                      toPixels(180, m_tppY));
    tmpl->setTextFormat(Qt::PlainText);
    tmpl->setAutoFillBackground(false); // transparent: only the letters are drawn
    tmpl->setAttribute(Qt::WA_TransparentForMouseEvents);
    tmpl->adjustSize();
    label1.append(tmpl);
    if (m_editorKeys)
        Text1->installEventFilter(m_editorKeys);
    start();
}

void Notes::start()
{
    if (!Text1)
        return;
    Text1->setText(QString()); // a change of text: restyles the editor
    label1[0]->setText(QString());
    Text1->setVisible(false);
    label1[0]->setVisible(false);
}

void Notes::restyle()
{
    QFont f = m_noteFont;
    f.setFamily(Module1::notefont);
    f.setPointSizeF(float(Module1::notesize));
    m_noteFont = f;
    if (m_scale != 1)
        f.setPointSizeF(f.pointSizeF() * m_scale);
    Text1->setFont(f);
    setTextColor(Text1, Module1::notecolor);
}

void Notes::setView(double scale, QPointF shift)
{
    if (scale == m_scale && shift == m_shift)
        return;
    const bool rescaled = scale != m_scale;
    m_scale = scale;
    m_shift = shift;
    if (!Text1)
        return;
    placeEditor();
    if (rescaled) {
        QFont f = m_noteFont;
        f.setPointSizeF(f.pointSizeF() * m_scale);
        Text1->setFont(f);
    }
}

void Notes::placeEditor()
{
    const QPointF at = QPointF(m_editorAt) * m_scale - m_shift;
    Text1->move(int(std::lround(at.x())), int(std::lround(at.y())));
    Text1->resize(int(std::lround(toPixels(2000, m_tppX) * m_scale)),
                  int(std::lround(toPixels(600, m_tppY) * m_scale)));
}

void Notes::setPagesShown(bool shown)
{
    if (shown == m_pagesShown)
        return;
    m_pagesShown = shown;
    for (QWidget *page : std::as_const(m_pages))
        page->setVisible(shown);
}

QList<QWidget *> Notes::hiddenPages() const
{
    return m_pagesShown ? QList<QWidget *>() : m_pages;
}

QRect Notes::notesArea() const
{
    QRect area;
    for (qsizetype i = 1; i < label1.size(); ++i)
        if (label1[i])
            area |= onBoard(label1[i]);
    return area;
}

void Notes::OpenNoteEditor(float clickx, float clicky)
{
    prepare();
    m_editorAt = QPoint(toPixels(clickx, m_tppX), toPixels(clicky, m_tppY));
    Text1->move(m_editorAt.x(), Text1->y());
    Text1->move(Text1->x(), m_editorAt.y());
    Text1->resize(toPixels(2000, m_tppX), Text1->height());
    Text1->resize(Text1->width(), toPixels(600, m_tppY));
    // Zoomed: where the click shows, and as large.
    if (m_scale != 1 || !m_shift.isNull())
        placeEditor();
    Text1->setVisible(true);
    Text1->raise(); // over notes placed since it was made
    Text1->setFocus(Qt::OtherFocusReason);
}

bool Notes::keyPress(int charCode)
{
    prepare();
    const int16_t length = int16_t(qMin<qsizetype>(Text1->text().size(), kMaxChars));
    if (charCode != 13)
        return true;
    if (length > 0) {
        if (Module1::notecount >= kMaxNotes) {
            // No index is left for another note: keep the text in the open
            // editor so nothing typed is lost, and say so with a beep.
            QApplication::beep();
            return false;
        }
        Module1::notecount += 1;
        auto *note = new QLabel(pageFor(Module1::notecount));
        const QLabel *tmpl = label1[0];
        note->setObjectName(QStringLiteral("label1_%1").arg(Module1::notecount));
        note->setTextFormat(Qt::PlainText);
        note->setAutoFillBackground(false);
        note->setAttribute(Qt::WA_TransparentForMouseEvents);
        note->setGeometry(tmpl->geometry());
        note->setVisible(false);
        if (label1.size() <= Module1::notecount)
            label1.resize(Module1::notecount + 1);
        label1[Module1::notecount] = note;

        // The editor's style and place on the board: while zoomed the
        // editor itself shows them larger, where its click shows.
        note->setFont(m_noteFont);
        note->setPalette(Text1->palette());
        note->move(m_editorAt);
        note->setText(Text1->text());
        note->adjustSize(); // sized to its text, on one line
        note->setVisible(true);
        Text1->setText(QString());
        m_byId.insert(++m_lastId, note);
        emit placed(m_lastId);
        emit changed(onBoard(note));
    }
    // The board takes the keyboard first, then the editor goes: hiding the
    // focused editor would make Qt walk every widget on the board, notes
    // included, for the next one to focus.
    m_board->setFocus(Qt::OtherFocusReason);
    Text1->setVisible(false);
    return true;
}

int32_t Notes::count() const
{
    return Module1::notecount;
}

bool Notes::takeBack(NoteId id)
{
    const int32_t last = Module1::notecount;
    QLabel *note = m_byId.value(id);
    if (!note || last < 1 || last >= label1.size() || label1[last] != note)
        return false;
    note->setVisible(false);
    label1.resize(last);
    Module1::notecount = last - 1;
    emit changed(onBoard(note));
    return true;
}

bool Notes::putBack(NoteId id)
{
    QLabel *note = m_byId.value(id);
    if (!note || !note->isHidden() || Module1::notecount >= kMaxNotes)
        return false;
    Module1::notecount += 1;
    if (label1.size() <= Module1::notecount)
        label1.resize(Module1::notecount + 1);
    label1[Module1::notecount] = note;
    note->setVisible(true);
    emit changed(onBoard(note));
    return true;
}

void Notes::forget(NoteId id)
{
    const QPointer<QLabel> note = m_byId.take(id);
    // One still on the board stays there.
    if (note && note->isHidden())
        delete note.data();
}

QWidget *Notes::pageFor(int32_t index)
{
    const auto page = qsizetype((index - 1) / kNotesPerPage);
    while (m_pages.size() <= page) {
        auto *p = new QWidget(m_board);
        p->setAttribute(Qt::WA_TransparentForMouseEvents);
        p->setAttribute(Qt::WA_NoSystemBackground);
        // Larger than any screen: the board clips it to the window.
        p->setGeometry(0, 0, 1 << 15, 1 << 15);
        p->stackUnder(Text1); // the editor stays above every note
        p->setVisible(m_pagesShown);
        m_pages.append(p);
    }
    return m_pages[page];
}

void Notes::RemoveAllNotes()
{
    prepare();
    const QRect area = notesArea();
    const int32_t upper = Module1::notecount;
    for (int32_t index = 1; index <= upper; ++index) {
        const auto i = int16_t(index);
        if (i > 0 && i < label1.size() && label1[i]) {
            delete label1[i];
            label1[i] = nullptr;
        }
    }
    label1.resize(1);
    qDeleteAll(m_pages);
    m_pages.clear();
    m_byId.clear();
    Module1::notecount = 0;
    if (!area.isEmpty())
        emit changed(area);
}

Notes::Shelf Notes::stow()
{
    Shelf shelf;
    const QRect area = notesArea();
    shelf.labels = label1.mid(1);
    shelf.pages = std::exchange(m_pages, {});
    shelf.byId = std::exchange(m_byId, {});
    shelf.count = std::exchange(Module1::notecount, 0);
    if (!label1.isEmpty())
        label1.resize(1);
    // The pages go out of sight with every note on them, shown or taken back.
    for (QWidget *page : shelf.pages)
        page->hide();
    if (!area.isEmpty())
        emit changed(area);
    return shelf;
}

void Notes::unstow(Shelf &&shelf)
{
    RemoveAllNotes();
    m_pages = std::move(shelf.pages);
    m_byId = std::move(shelf.byId);
    Module1::notecount = shelf.count;
    label1 += shelf.labels;
    for (QWidget *page : m_pages)
        page->setVisible(m_pagesShown);
    shelf = Shelf();
    const QRect area = notesArea();
    if (!area.isEmpty())
        emit changed(area);
}

void Notes::discard(Shelf &shelf)
{
    // Every note, shown or taken back, lives on a page.
    qDeleteAll(shelf.pages);
    shelf = Shelf();
}
