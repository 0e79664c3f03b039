#pragma once
// The program-wide annotation settings and the note counter. One copy for the
// whole program: the main window's load and the options dialog write them, the
// drawing and note code read them at the moment they draw or style something.

#include <QString>
#include <cstdint>

namespace Module1 {

extern QString notefont;   // "宋体", "黑体", "楷体_GB2312" or "仿宋_GB2312"
extern int16_t notesize;   // points: 24, 20 or 16
extern int32_t linecolor;  // &H00BBGGRR: one of the pen's colours below
extern int16_t linewidth;  // pixels: 2, 4 or 6 from the dialog, 1 to 40 from the width keys
// The board's highlighter, chosen by Shift and a colour key: it draws in
// linecolor at a width of its own, which the width keys change while it is
// chosen and which stays for the next time it is.
extern bool highlight;
extern int16_t highlightwidth; // pixels, 1 to 40
extern int32_t notecolor;  // &H00BBGGRR: 255, 65280, 16711680 or 0
extern int32_t notecount;  // placed notes, 0 to 32767

// Colours of the pen and the notes, in the order of the options dialog's lists.
inline constexpr int32_t kRed = 255;
inline constexpr int32_t kGreen = 65280;
inline constexpr int32_t kBlue = 16711680;
inline constexpr int32_t kBlack = 0;
// The other inks the board's colour keys give.
inline constexpr int32_t kYellow = 0x00FFFF;
inline constexpr int32_t kPurple = 0xC00080;
inline constexpr int32_t kWhite = 0xFFFFFF;
// The highlighter's width until the user gives it another.
inline constexpr int16_t kHighlightWidth = 20;

// Everything zero or empty, as at the very start of a run.
void zeroAll();

// The key that freezes the screen where the desktop binds it only while the
// program runs (KDE Plasma's global shortcuts), as `vellicor --bind-key` gave
// it, in GTK's form ("<Super>F12"). Kept in $XDG_CONFIG_HOME/vellicor/
// vellicor.conf, the program's one stored setting; empty when none is kept
// (or what is kept is no key). Only a regular file there is read, and never
// waited on; storing refuses anything else at that path (a FIFO, a device, a
// directory) and leaves it alone.
QString storedFreezeKey();
bool storeFreezeKey(const QString &key, QString *why);

// How many days a lesson's pages are kept (see app/lesson.h): the key
// lesson-days of the same file, a whole number of at least 1; 30 where
// none is kept or what is kept is no such number.
inline constexpr int kLessonDays = 30;
int storedLessonDays();

} // namespace Module1
