#include "ui/dialogs/BesideWindow.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ui/main/Resize.h"

namespace lv::BesideWindow {

namespace {

qint64 covered(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

class Spots {
public:
    explicit Spots(const Request& request) : m_request(request) {}

    // The spots right of, left of, below and above `r`, `gap` away, in that order: level with the
    // ideal spot beside it, aligned with the other window's left edge above and below it.
    void addAround(const QRect& r, int gap)
    {
        const QSize size = m_request.frame;
        const int level = m_request.rightOf.y();
        const int aligned = m_request.other.left();
        add({r.right() + 1 + gap, level});
        add({r.left() - gap - size.width(), level});
        add({aligned, r.bottom() + 1 + gap});
        add({aligned, r.top() - gap - size.height()});
    }
    // `at`, moved onto the work area as little as needed; left out where the window can't lie
    // wholly on it.
    void add(QPoint at)
    {
        const QRect frame(Resize::insidePosition(QRect(at, m_request.frame), m_request.area), m_request.frame);
        if (m_request.area.contains(frame)) m_spots.push_back(frame);
    }

    struct Spot {
        QPoint at;
        qint64 overKept;  // how much of `keepInView` it covers
    };
    // The first spot that covers the least of `keepInView`, and of those the least of the other
    // window.
    std::optional<Spot> best(const QRect& keepInView = QRect()) const
    {
        std::optional<Spot> found;
        std::pair<qint64, qint64> least;
        for (const QRect& spot : m_spots) {
            const std::pair<qint64, qint64> cover(covered(spot, keepInView), covered(spot, m_request.other));
            if (!found || cover < least) {
                found = Spot{spot.topLeft(), cover.first};
                least = cover;
            }
        }
        return found;
    }

private:
    const Request& m_request;
    std::vector<QRect> m_spots;
};

} // namespace

QPoint place(const Request& request, std::initializer_list<QRect> keepInView)
{
    const int gap = std::max(0, request.rightOf.x() - request.other.right() - 1);
    Spots spots(request);
    spots.add(request.rightOf);
    spots.addAround(request.other, gap);
    if (const auto beside = spots.best(); beside && !QRect(beside->at, request.frame).intersects(request.other))
        return beside->at;
    // No room beside it: over the other window, clear of what must stay in view, else over as
    // little as it can of the last part that must.
    std::optional<Spots::Spot> over;
    for (const QRect& keep : keepInView) {
        spots.addAround(keep, 0);
        over = spots.best(keep);
        if (over && over->overKept == 0) return over->at;
    }
    if (over) return over->at;
    return Resize::insidePosition(QRect(request.rightOf, request.frame), request.area);
}

} // namespace lv::BesideWindow
