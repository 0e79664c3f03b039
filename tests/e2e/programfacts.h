// What the program shows and answers to, as the end-to-end tests look for
// it: window titles, the options dialog's layout, the keys, the pens and the
// colours. One place, so that a change in the program is one change here.
#pragma once

#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>

namespace xh {

// Window titles: the main window (card and board), the options dialog, the
// message box.
inline const QString boardTitle = QStringLiteral("Form1");
inline const QString optionsTitle = QStringLiteral("选项   Tavrin制作");
inline const QString messageTitle = QStringLiteral("Vellicor");

// The name the program owns on the session bus.
inline const QString busName = QStringLiteral("org.vellicor.Vellicor");

// The options dialog's client area: 3705 x 3900 twips at 15 twips per pixel.
inline constexpr QSize optionsSize(247, 260);
// Its buttons, from the client area's top-left corner: "关闭" at 1560, 2640
// twips, 735 x 495 large; "退出程序" at 2520, 2640, 1095 x 495.
inline constexpr QRect closeButton(104, 176, 49, 33);
inline constexpr QRect exitButton(168, 176, 73, 33);

// The X key code of the key left of 1, whatever the layout.
inline constexpr int keyLeftOf1 = 49;

// Colours on the screen, 0xRRGGBB: the pens' red (the start colour) and
// green (the second in the list), the notes' black, the card's background.
inline constexpr QRgb red = 0xff0000;
inline constexpr QRgb green = 0x00ff00;
inline constexpr QRgb black = 0x000000;
inline constexpr QRgb cardBackground = 0xece9d8; // RGB (236, 233, 216)

// The note editor opens 2000 x 600 twips large (133 x 40 pixels) at the
// press point; a two-letter note in the 16-point start font lies within
// this much of its top-left corner.
inline constexpr QSize noteRoom(80, 40);

// The pen at its start width of 2 pixels covers the points within 1 pixel of
// a figure's ideal outline: pixel centres within `kInner` of the outline are
// surely painted, those `kOuter` or more away surely not.
inline constexpr double kInner = 0.6;
inline constexpr double kOuter = 1.5;
// The arrow's head at the start width: 301 arcs of radii 1 to 301 twips,
// 15 degrees either side of the line, at 15 twips per pixel.
inline constexpr double kHeadRadius = 301.0 / 15.0;
inline constexpr double kHeadHalfAngle = 3.14159265358979323846 / 12;
// A numbered step at the start width: a red disc 26 pixels across (20 and
// three times the pen's width) centred on the click, its digits white.
inline constexpr double kMarkerRadius = 13;
inline constexpr QRgb white = 0xffffff;
// The eraser (E) at the start width: a round of 16 pixels across.
inline constexpr double kEraserRadius = 8;

} // namespace xh
