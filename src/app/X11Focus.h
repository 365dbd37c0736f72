#pragma once
// Handing the keyboard focus to a window of the program on X11. Qt asks for it with the time of
// the program's last X event, which the server ignores once anything else took the focus since:
// a program that was idle while a later start handed over to it would not come forward.

#include <QAbstractNativeEventFilter>
#include <qwindowdefs.h>

class QWidget;

namespace lv::X11Focus {

// Gives `window` (shown, top level) the input focus now; does nothing outside X11.
void giveTo(QWidget* window);

// While it lives, the keys the X server sends to window `from` (a box or chooser gone from the
// screen, whose keys Qt would drop) reach Qt as sent to `to`, until the focus has left `from`.
class KeysReaddressed : public QAbstractNativeEventFilter {
public:
    KeysReaddressed(WId from, WId to);
    ~KeysReaddressed() override;
    KeysReaddressed(const KeysReaddressed&) = delete;
    KeysReaddressed& operator=(const KeysReaddressed&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    WId m_from;
    WId m_to;
};

} // namespace lv::X11Focus
