#pragma once
// A sheet's hold on the window it is drawn in. While the sheet shows, the rest of the window takes
// no click, wheel, drop or key and the window system's close (the title bar's button) is refused;
// the menu bar stays in reach (the window answers only the sheet's commands meanwhile). The sheet
// keeps the keyboard focus among its own controls, so the keys typed into the window are its own.
//
// Qt's window modality is not used: a sheet is part of its window, not a window of its own.

#include <QObject>
#include <QPointer>

class QWidget;

namespace lv {

class SheetModality : public QObject {
    Q_OBJECT
public:
    // Holds the window `sheet` is drawn in while the sheet is shown; owned by the sheet.
    explicit SheetModality(QWidget* sheet);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True for the window's own widgets outside the sheet and its menu bar.
    bool elsewhereInWindow(const QObject* object) const;

    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_window;
};

} // namespace lv
