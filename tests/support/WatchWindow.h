#pragma once

// The one way a test checks that nothing more happens: it keeps the event loop turning until a
// timer of a named window fires, instead of sleeping for a while.

#include <QSignalSpy>
#include <QTimer>

// Turns the event loop until a timer of ms fires: the window in which what must not happen
// would show.
inline void watchFor(int ms) {
    QTimer window;
    window.setSingleShot(true);
    QSignalSpy fired(&window, &QTimer::timeout);
    window.start(ms);
    (void)fired.wait(ms + 10000);
}
