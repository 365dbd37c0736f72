#pragma once
// Handing the keyboard focus to a window of the program on X11. Qt asks for it with the time of
// the program's last X event, which the server ignores once anything else took the focus since:
// a program that was idle while a later start handed over to it would not come forward.

#include <qwindowdefs.h>

#include <vector>

class QWidget;

namespace lv::X11Focus {

// Gives `window` (shown, top level) the input focus now; does nothing outside X11.
void giveTo(QWidget* window);
// True when the X server has the input focus on `window` (top level); false outside X11.
bool isOn(const QWidget* window);

// While it lives, the keys the X server sends to the windows `from` (a box or chooser gone from
// the screen and the popup it had open, whose keys Qt would drop; a window a box blocks) reach Qt
// as sent to `to`, and on from there when `to` is readdressed too.
class KeysReaddressed {
public:
    KeysReaddressed(std::vector<WId> from, WId to);
    ~KeysReaddressed();
    KeysReaddressed(const KeysReaddressed&) = delete;
    KeysReaddressed& operator=(const KeysReaddressed&) = delete;

private:
    std::vector<WId> m_from;
    WId m_to;
};

} // namespace lv::X11Focus
