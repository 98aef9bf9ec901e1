#pragma once
// An off-screen drawing surface the size of a rectangle; on destruction it is copied
// onto the target painter at that rectangle's position.
#include <QPainter>
#include <QPixmap>

class CMemDC {
public:
    CMemDC(QPainter& target, const QRect& rect)
        : m_target(target), m_rect(rect), m_pixmap(rect.size().expandedTo(QSize(1, 1))) {
        m_painter.begin(&m_pixmap);
        m_painter.translate(-rect.topLeft());
    }
    ~CMemDC() {
        m_painter.end();
        m_target.drawPixmap(m_rect.topLeft(), m_pixmap);
    }
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter& Painter() { return m_painter; }

private:
    QPainter& m_target;
    QRect m_rect;
    QPixmap m_pixmap;
    QPainter m_painter;
};
