#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

// The mouse moving onto an action of an open menu; a menu takes a few moves
// before it believes the mouse is on it.
inline void hover(QMenu* menu, QAction* action) {
    const QPoint at = menu->actionGeometry(action).center();
    for (int i = 0; i < 8; ++i) {
        QMouseEvent move(QEvent::MouseMove, at + QPoint(i % 2, 0),
                         menu->mapToGlobal(at + QPoint(i % 2, 0)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(menu, &move);
    }
}
