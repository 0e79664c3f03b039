#pragma once
// Keeps the user's input for a window while it is out of the picture.
//
// To copy the screen the board hides, and under a compositing manager it
// stays hidden for a whole fade: a click or a key meant for the board would
// meanwhile go to the window beneath it, another program's. A hold puts an
// input-only window (no pixels, so no screen copy and no compositor sees it)
// over the whole X screen and holds the pointer and the keyboard on it; the
// input that comes in is kept, and once the window is back on the screen it
// is handed to the window in order, as if it had come there.
//
// The grabs live no longer than the hold: end() lets go once the window is
// viewable again (or after a bounded wait), cancel() at once on a failure
// path, and a hold that nobody ends lets go by itself after a few seconds.
// Off X11 a hold does nothing.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <vector>

class QTimer;
class QWidget;

class InputHold : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit InputHold(QWidget *window);
    ~InputHold() override;

    // Starts holding; called again while holding it keeps the input kept so
    // far (a snapshot that follows one not yet ended).
    void begin();
    // The window has been shown again: once it is viewable, what came in is
    // handed to it and the grabs end.
    void end();
    // Lets go at once and drops what came in (a message box needs the
    // pointer and the keyboard).
    void cancel();

    bool isHolding() const { return m_window != 0; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // How long a hold may last at most.
    static constexpr int kLongestMs = 5000;

private:
    void grab();
    void poll();
    void finish();
    void release();
    // The program's top-level windows on the screen.
    static std::vector<uint32_t> shownWindows();
    // The window is viewable, and the keyboard focus and the topmost window
    // under the pointer (when the pointer is over it) are the window or
    // another of the program's windows that came up during the hold.
    bool readyForInput() const;
    bool isTopLevelOf(uint32_t topLevel, uint32_t window) const;
    uint32_t topLevelAt(int x, int y) const;
    // Hands one kept event to the window.
    void replay(const std::array<uint8_t, 32> &event);
    // The pointer's events as the hold took them, to know a second copy of
    // one (see isCopy()).
    struct Taken
    {
        uint8_t type;
        uint8_t detail;
        uint32_t time;
        int16_t x, y;
    };
    static Taken taken(const std::array<uint8_t, 32> &event);
    bool wasTaken(const std::array<uint8_t, 32> &event) const;
    // Whether the event is a second copy of one taken; if not, it is taken.
    bool isCopy(const std::array<uint8_t, 32> &event);

    QPointer<QWidget> m_target;
    uint32_t m_window = 0; // the input-only window while holding
    uint32_t m_root = 0;
    uint32_t m_lastWindow = 0; // the last hold's window: its late events still count
    bool m_pointerHeld = false;
    bool m_keyboardHeld = false;
    bool m_ending = false;
    QElapsedTimer m_showing; // since the window was shown again
    std::vector<std::array<uint8_t, 32>> m_kept;
    std::vector<uint32_t> m_shownBefore; // the program's windows up when the hold began
    // Since the last hold began, to the next one.
    std::vector<Taken> m_taken;
    // The window's last pointer events outside a hold, in their core form,
    // and whether each came from a physical device (see begin()).
    struct Recent
    {
        bool fromDevice;
        std::array<uint8_t, 32> event;
    };
    std::vector<Recent> m_recent;
    uint16_t m_takenButtons = 0; // the buttons down as the taken events have them
    // What the replay has pressed, so that a release whose press went to
    // the window before the hold is not handed on alone.
    uint16_t m_buttonsDown = 0;
    std::array<bool, 256> m_keysDown {};
    int m_originX = 0, m_originY = 0; // the window's place on the screen when replaying
    QTimer *m_timer = nullptr;
    QTimer *m_limit = nullptr;
};
