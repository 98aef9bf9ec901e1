/*
 * Paints the frameless, fixed-size message dialog and keeps a process-wide count of live
 * instances. The constructor increments the count, the destructor decrements it, and OpenCount
 * reads it.
 */
#include "ui/CMsgBaseDlg.h"

#include <QLinearGradient>
#include <QPainter>
#include <atomic>

namespace {
std::atomic<int> g_open{0};
}

CMsgBaseDlg::CMsgBaseDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    ++g_open;
    setWindowTitle(QStringLiteral("KOVAL Rivad Ovazezu"));
    setFixedSize(kWidth, kHeight);
}

CMsgBaseDlg::~CMsgBaseDlg() {
    --g_open;
}

int CMsgBaseDlg::OpenCount() {
    return g_open;
}

void CMsgBaseDlg::reject() {
    // Closing and Escape both end the dialog with 2.
    done(2);
}

void CMsgBaseDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(73, 74, 102));
    g.setColorAt(1, QColor(42, 44, 57));
    // The gradient runs top to bottom across the whole height.
    p.fillRect(rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 3));
    p.setBrush(Qt::NoBrush);
    // A 3-pixel black rounded border with radius 6, antialiased.
    p.drawRoundedRect(QRectF(0, 0, width() - 3, height() - 3), 6, 6);
}
