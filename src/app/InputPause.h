#pragma once
// Times when the program holds the user's input back: while a window animates a view change, the
// window system's keys and clicks wait in the event loop and are delivered once it has ended, and
// input sent straight to a widget meanwhile is dropped, so that nothing the user does can start
// another view change in the middle of one. Keys the program holds elsewhere (KeysPassedOn) wait
// for the end too. Main thread only.

#include <QObject>

namespace lv::InputPause {

// Input is held back while one lives (they nest).
class Scope : public QObject {
public:
    Scope();
    ~Scope() override;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// True while a Scope lives.
bool active();

} // namespace lv::InputPause
