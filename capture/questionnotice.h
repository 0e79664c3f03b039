#pragma once
// Told when the desktop puts a question to the user before it lets the
// program copy the screen (`text` says what to do) and, with an empty text,
// when the question is over. The copy waits for the answer in between; what
// the notice showed is never part of the copy. Only the screenshot portal
// asks (capture/portal.h).

#include <QString>
#include <functional>

using QuestionNotice = std::function<void(const QString &text)>;
