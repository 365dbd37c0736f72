#pragma once
// Keys typed into a window as the window system reports them: queued by the platform, then taken
// by the event loop, by the same road as the X server's keys (the key queue included), unlike
// QTest's keys, which the toolkit delivers at once.

#include <QString>
#include <Qt>

class QWindow;

namespace lv::test {

// Presses and releases `key` in `window` and lets the event loop take both.
void typeKey(QWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {});
// Types `text` (letters and digits) key by key.
void typeText(QWindow* window, const QString& text);

} // namespace lv::test
