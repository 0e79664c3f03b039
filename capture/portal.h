#pragma once
// Screen copy through the desktop's screenshot portal
// (org.freedesktop.portal.Screenshot): GNOME and every desktop without a
// faster way. Slow (a file goes through the disk), so the busy pointer shows
// while it runs; the wait for the answer is bounded. When GNOME first asks
// the user whether the program may take screenshots, the question notice
// says so and the copy waits longer, for the user's answer. The portal's
// file is always removed, also when its answer comes after the copy gave up.

#include "capture/screensource.h"

#include "capture/questionnotice.h"

#include <QRect>
#include <memory>

// How long the board waits while the desktop asks the user. GNOME 43's
// portal (xdg-desktop-portal 1.16) waits 25 s for the answer to its
// question, then drops the request without a word to us, and an Allow given
// later is lost: waiting longer only keeps the notice up for nothing.
constexpr int kQuestionWaitMs = 30000;

// `screen` is the board's screen and `desktop` the whole desktop, both in
// the coordinates the program sees: the portal returns the whole desktop.
// `questionTimeoutMs` bounds the wait while the user is being asked, and
// `notice` (may be empty) is told of the question.
std::unique_ptr<ScreenSource> createPortalCapture(const QRect &screen, const QRect &desktop, int timeoutMs = 8000,
                                                  int questionTimeoutMs = kQuestionWaitMs, QuestionNotice notice = {});
