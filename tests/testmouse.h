#pragma once
// Mouse input as the desktop delivers it, for the window tests.

#include <QTest>
#include <QWidget>

namespace sifterra::test {

// A double click: press, release, double click, release (QTest's own sends the third alone).
inline void DoubleClick(QWidget* widget, Qt::MouseButton button, QPoint at = QPoint())
{
    QTest::mousePress(widget, button, {}, at);
    QTest::mouseRelease(widget, button, {}, at);
    QTest::mouseDClick(widget, button, {}, at);
    QTest::mouseRelease(widget, button, {}, at);
}

}  // namespace sifterra::test
