// Input from devices of Xorg's inputtest driver (man inputtestdrv): touch
// points and a stylus with pressure, which neither Xvfb nor XTest can make.
//
// XvfbServer::addTestDevice puts a device in the server's configuration; an
// InputTestDevice connects to its socket, says which version of the driver's
// binary protocol it speaks, and then sends the device's events, each a
// fixed-size record: a header (length, type), the event's own fields and a
// block of valuators (a mask and 64 doubles, twice). Positions are the
// screen's pixels, sent on the driver's absolute axes (0 to 65535 across
// the screen). The driver takes one client per socket for the server's
// whole run: one server per scenario.
#pragma once

#include <QPointF>
#include <QSize>
#include <QString>

namespace xh {

class InputTestDevice
{
public:
    InputTestDevice() = default;
    ~InputTestDevice();
    InputTestDevice(const InputTestDevice &) = delete;
    InputTestDevice &operator=(const InputTestDevice &) = delete;

    // Connects to the device's socket on a screen of `screen` pixels and
    // has the driver's version; false (and `why`) if it cannot.
    bool connect(const QString &socket, QSize screen, QString *why);

    // Touch screens: a point begins, moves and ends (ids of your choosing).
    enum class Touch { Begin = 18, Update = 19, End = 20 }; // XI_TouchBegin ...
    bool touch(quint32 id, Touch type, QPointF at);

    // Pointers: absolute motion, proximity in and out, and a button, each
    // with `pressure` (0 to 1) on a device that has the pressure axis (a
    // negative pressure sends none).
    bool motion(QPointF at, double pressure = -1);
    bool proximity(bool in, QPointF at, double pressure = -1);
    bool button(int button, bool press, QPointF at, double pressure = -1);

    // Returns once the server has handled everything sent so far.
    bool sync();

private:
    bool send(const void *data, std::size_t size);

    int m_fd = -1;
    QSize m_screen;
};

} // namespace xh
