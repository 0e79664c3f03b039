#pragma once
// The few run-time services the windows lean on: the message box, yielding
// to pending events, and ending the program.

#include <QString>
#include <functional>

class QWidget;

namespace Runtime {

inline const QString kAppTitle = QStringLiteral("Vellicor");

// Modal message box titled with the application title, with the information
// icon and an OK button; returns when the user has closed it.
void MsgBox(QWidget *owner, const QString &prompt);
// Tests that drive long input sequences answer message boxes themselves.
void setMsgBoxHandler(std::function<void(QWidget *owner, const QString &prompt)> handler);

// Handles the events already pending, once, without waiting.
void DoEvents();

// Ends the program at once: no further handler runs and the process exits
// with status 0. Tests put in a handler of their own; End then calls it and
// returns instead.
void End();
void setEndHandler(std::function<void()> handler);
// What must be finished before the end, however it comes (files being
// written): End runs it first. One at a time; empty to take it away.
void setBeforeEnd(std::function<void()> finish);

} // namespace Runtime
