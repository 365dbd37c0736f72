#pragma once
// Where a small window that keeps beside another one goes: wholly on the work area and clear of
// the other window's frame, to its right if it fits there, else to its left, else below or above
// it. Each spot is taken as near its ideal as the work area allows, the window sliding towards the
// other one, never onto it. Only where no spot beside it fits does it cover part of the other
// window, as little as it can, and then not the part that must stay in view, or where it can't
// keep clear of that, as little of it as it can.
//
// All rectangles are frames (title bars and borders included) in screen coordinates.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <initializer_list>

namespace lv::BesideWindow {

struct Request {
    QSize frame;      // the size of the window to place
    QRect other;      // the window it keeps beside
    QPoint rightOf;   // its ideal top-left corner to the right of `other`; the other sides keep the
                      // same distance from `other`
    QRect area;       // the work area it lies on
};

// The top-left corner of the window's frame. `keepInView`: the parts of `other` it must not cover
// where it has to overlap, tried in turn: the first it can keep clear of is kept clear of; when it
// can keep clear of none, it covers as little of the last as it can.
QPoint place(const Request& request, std::initializer_list<QRect> keepInView);

} // namespace lv::BesideWindow
