#pragma once
// Handing the keyboard focus to a window of the program on X11. Qt asks for it with the time of
// the program's last X event, which the server ignores once anything else took the focus since:
// a program that was idle while a later start handed over to it would not come forward.

class QWidget;

namespace lv::X11Focus {

// True on X11.
bool available();
// Gives `window` (shown, top level) the input focus now; does nothing outside X11.
void giveTo(QWidget* window);
// True when the X server has the input focus on `window` (top level); false outside X11.
bool isOn(const QWidget* window);
// True when the X server has the input focus on a window of the program; false outside X11.
bool isOnAWindowOfOurs();

// While it lives, a key the X server sends to a window of the program that is gone (a box that
// closed: the server still sends it the keys typed before the focus moved on) reaches Qt as sent
// to a window of the program that is there, where Qt would otherwise drop it unseen. Nothing
// outside X11.
class KeysOfGoneWindows {
public:
    KeysOfGoneWindows();
    ~KeysOfGoneWindows();
    KeysOfGoneWindows(const KeysOfGoneWindows&) = delete;
    KeysOfGoneWindows& operator=(const KeysOfGoneWindows&) = delete;

private:
    bool m_installed = false;
};

} // namespace lv::X11Focus
