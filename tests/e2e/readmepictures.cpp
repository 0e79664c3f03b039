// Makes the README's pictures from the real program on its own Xvfb: a
// lesson slide as the desktop, the card on it, the frozen board with a
// ring, a rectangle, a straight line and an arrow, a note on it, and the
// desktop again after Esc.
//
//   vellicor_readme_pictures OUTDIR             writes OUTDIR/1-freeze.png ...
//   vellicor_readme_pictures --compare DIR      makes them in a temporary
//       folder and checks them against those in DIR: the same size, and
//       none blank. Their pixels are not compared: they change with fonts.

#include "boardsession.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

using namespace xh;

namespace {

const QSize kScreen(1280, 720);
const QSize kPicture(800, 450);
const char *const kNames[] = {"1-freeze.png", "2-draw.png", "3-note.png", "4-put-away.png"};

// A slide of a lesson, full screen, as a teacher would show it.
QImage lessonSlide(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xf4, 0xf1, 0xe8));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, size.width(), 90), QColor(0x2f, 0x5d, 0x8a));
    QFont title = p.font();
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(60, 0, size.width() - 120, 90), Qt::AlignVCenter, QStringLiteral("How plants make food"));

    QFont body = p.font();
    body.setPixelSize(28);
    body.setBold(false);
    p.setFont(body);
    p.setPen(QColor(0x30, 0x30, 0x30));
    const QStringList lines = {QStringLiteral("• Light reaches the leaf"), QStringLiteral("• Water comes up from the roots"),
                               QStringLiteral("• Carbon dioxide enters from the air"),
                               QStringLiteral("• The leaf makes sugar and oxygen")};
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QPoint(70, 170 + i * 56), lines[i]);

    // The sun, a leaf on its stem, and the ground.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    p.drawEllipse(QPoint(980, 190), 55, 55);
    p.setPen(QPen(QColor(0xf2, 0xb1, 0x34), 6, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(980 + 70 * std::cos(a), 190 + 70 * std::sin(a)),
                   QPointF(980 + 95 * std::cos(a), 190 + 95 * std::sin(a)));
    }
    p.fillRect(QRect(680, 600, 400, 30), QColor(0x8a, 0x6a, 0x45));
    p.setPen(QPen(QColor(0x3f, 0x7a, 0x3a), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPoint(880, 600), QPoint(880, 420));
    QPainterPath leaf;
    leaf.moveTo(880, 440);
    leaf.cubicTo(900, 360, 1000, 340, 1060, 360);
    leaf.cubicTo(1030, 430, 940, 470, 880, 440);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5a, 0xa8, 0x4f));
    p.drawPath(leaf);
    p.end();
    return image;
}

QImage small(const QImage &screen)
{
    return screen.scaled(kPicture, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

// Draws freehand through `points`, as a hand does, with the button held.
void freehand(XvfbServer &server, const QList<QPoint> &points)
{
    server.moveTo(points.first());
    server.press();
    for (const QPoint &point : points)
        server.moveTo(point);
    server.release();
}

bool changedFrom(XvfbServer &server, const QImage &before)
{
    QImage screen;
    return waitUntil([&] { return !imagesEqual(screen = server.grabScreen(), before); });
}

// Runs the program through freeze, draw, note and put away, and saves a
// picture of each step in `dir`. Returns "" or what went wrong.
QString makePictures(const QString &dir)
{
    BoardSession s(kScreen);
    // The program speaks English where it has it; the README is English.
    s.environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    s.environment.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    s.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/.config"));
    s.beforeProgram = [&](QString *) {
        s.background = lessonSlide(kScreen);
        s.server.paintRoot(s.background);
        return true;
    };
    QString why;
    if (!s.launch(QStringLiteral(VELLICOR_EXE), &why))
        return why;
    QList<QImage> shots;
    const QImage desktop = s.server.grabScreen();
    shots << desktop;

    if (!s.openBoard(&why))
        return why;
    // A ring around the leaf, and an arrow pointing at the sun (Alt + drag:
    // with no window manager nothing takes Alt for itself).
    QList<QPoint> ring;
    for (int i = 0; i <= 48; ++i) {
        const double a = i * 2 * M_PI / 48 - M_PI / 2;
        ring << QPoint(int(970 + 130 * std::cos(a)), int(410 + 80 * std::sin(a)));
    }
    freehand(s.server, ring);
    s.server.drag(QPoint(985, 295), QPoint(760, 400), 12, Alt);
    // A rectangle round the first line, and the third underlined.
    s.server.drag(QPoint(58, 132), QPoint(415, 182), 10, Control);
    s.server.drag(QPoint(95, 290), QPoint(580, 290), 10, Shift);
    if (!changedFrom(s.server, s.background))
        return QStringLiteral("the drawings left nothing on the board; ") + s.state();
    settle(300);
    const QImage drawn = s.server.grabScreen();
    shots << drawn;

    // The editor is a white box; Enter places the note and closes it.
    const QRect editor(QPoint(560, 420), QSize(133, 40));
    if (!s.openNoteEditor(editor.topLeft(), &why))
        return why;
    if (!s.server.typeText(QStringLiteral("Sunlight is the energy!\n")))
        return QStringLiteral("cannot type the note on this keyboard");
    const auto editorShows = [&] {
        const QImage box = s.server.grabRect(editor);
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x)
                if ((box.pixel(x, y) & 0xffffff) == 0xffffff)
                    return true;
        return false;
    };
    if (!waitUntil([&] { return !editorShows(); }))
        return QStringLiteral("the note editor did not close on Enter; ") + s.state();
    settle(300);
    shots << s.server.grabScreen();

    s.server.keyTap(XvfbServer::keysym("Escape"));
    if (!waitUntil([&] { return imagesEqual(s.server.grabScreen(), desktop); }))
        return QStringLiteral("Esc did not give the desktop back as it was; ") + s.state();
    shots << s.server.grabScreen();

    for (int i = 0; i < shots.size(); ++i) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(kNames[i]);
        if (!small(shots[i]).save(path))
            return QStringLiteral("cannot write ") + path;
    }
    return {};
}

// Not blank: many colours, and no one colour on nearly all of it.
QString blankness(const QImage &picture)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y)];
    int most = 0;
    for (int n : std::as_const(counts))
        most = std::max(most, n);
    const qsizetype pixels = qsizetype(picture.width()) * picture.height();
    if (counts.size() < 100 || most > pixels * 9 / 10)
        return QStringLiteral("%1 colours, the commonest on %2 of %3 pixels").arg(counts.size()).arg(most).arg(pixels);
    return {};
}

QString compare(const QString &made, const QString &committed)
{
    QString faults;
    for (const char *name : kNames) {
        const QImage ours(made + QLatin1Char('/') + QLatin1String(name));
        const QImage theirs(committed + QLatin1Char('/') + QLatin1String(name));
        if (theirs.isNull()) {
            faults += QStringLiteral("%1: missing or unreadable in %2\n").arg(QLatin1String(name), committed);
            continue;
        }
        if (ours.size() != theirs.size())
            faults += QStringLiteral("%1: made %2x%3, committed %4x%5\n")
                          .arg(QLatin1String(name))
                          .arg(ours.width())
                          .arg(ours.height())
                          .arg(theirs.width())
                          .arg(theirs.height());
        for (const auto &[which, picture] : {std::pair{"made", ours}, std::pair{"committed", theirs}}) {
            const QString blank = blankness(picture);
            if (!blank.isEmpty())
                faults += QStringLiteral("%1 (%2) looks blank: %3\n").arg(QLatin1String(name), QLatin1String(which), blank);
        }
    }
    return faults;
}

} // namespace

int main(int argc, char **argv)
{
    // The slide is painted here; the program itself runs on the X server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool check = args.size() == 2 && args[0] == QLatin1String("--compare");
    if (!check && args.size() != 1) {
        std::fprintf(stderr, "usage: vellicor_readme_pictures OUTDIR | --compare DIR\n");
        return 2;
    }
    setArtifactDirectory(QStringLiteral(E2E_ARTIFACT_DIR));
    QTemporaryDir temporary;
    const QString dir = check ? temporary.path() : args[0];
    QDir().mkpath(dir + QStringLiteral("/home/.config"));
    const QString failure = makePictures(dir);
    QDir(dir + QStringLiteral("/home")).removeRecursively();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    if (!check) {
        for (const char *name : kNames)
            std::printf("%s/%s\n", qPrintable(dir), name);
        return 0;
    }
    const QString faults = compare(dir, args[1]);
    if (!faults.isEmpty()) {
        std::fprintf(stderr, "%s", qPrintable(faults));
        return 1;
    }
    std::printf("the pictures made now match %s in size, and none is blank\n", qPrintable(args[1]));
    return 0;
}
