#pragma once
// Told when the desktop puts a question to the user before it lets the
// program copy the screen (`text` says what to do) and, with an empty text,
// when the question is over. The copy waits for the answer in between; what
// the notice showed is never part of the copy. Only the screenshot portal
// asks (capture/portal.h).
//
// Told that the question is over, the notice goes and says where it was on
// the desktop (logical pixels, its frame with room for a shadow), or gives
// a null rectangle: the desktop may take a window down in its own time (GNOME
// Shell animates a closing window), and the copy waits until it has gone.

#include <QRect>
#include <QString>
#include <functional>

using QuestionNotice = std::function<QRect(const QString &text)>;
