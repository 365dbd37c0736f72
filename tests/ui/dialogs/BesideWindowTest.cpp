#include <gtest/gtest.h>

#include <limits>

#include "ui/dialogs/BesideWindow.h"

namespace lv {
namespace {

qint64 covered(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// A screen just the size of the other window, whose middle must stay in view: no spot keeps clear
// of it, and the window covers as little of it as anywhere on the screen.
TEST(BesideWindow, WhereNothingKeepsClearItCoversTheLeastOfWhatMustStayInView)
{
    const QRect area(0, 0, 400, 150);
    const BesideWindow::Request request{QSize(200, 100), area, QPoint(410, 0), area};
    const QRect panel(50, 0, 300, 100);
    const QRect field(60, 40, 280, 50);
    const QRect placed(BesideWindow::place(request, {panel, field}), request.frame);
    EXPECT_TRUE(area.contains(placed));
    qint64 least = std::numeric_limits<qint64>::max();
    for (int y = area.top(); y + request.frame.height() <= area.bottom() + 1; ++y)
        for (int x = area.left(); x + request.frame.width() <= area.right() + 1; ++x)
            least = std::min(least, covered(QRect(QPoint(x, y), request.frame), field));
    EXPECT_EQ(covered(placed, field), least) << "placed at " << placed.x() << "," << placed.y();
}

} // namespace
} // namespace lv
