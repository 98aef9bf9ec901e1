/*
 * Shows a skinned progress bar and provides the static strip painter that list progress cells
 * share. Position over maximum is turned into a filled width inside the two 1-pixel caps. That
 * width is cached in m_filled and recomputed on SetMax, SetPos and resize. SetPos repaints only
 * when the filled width changes and counts those repaints. paintEvent draws the strip with
 * FillFrame's frame and overlays the percentage.
 */
#include "ui/CMProgress.h"

#include <QPainter>

CMProgress::CMProgress(QWidget* parent) : QWidget(parent) {}

void CMProgress::Skin(const QString& imagePath) {
    m_image = Keyed(LoadSkinImage(imagePath));
    update();
}

void CMProgress::SetMax(int max) {
    m_max = max;
    m_filled = ComputeFilled();
    update();
}

int CMProgress::ComputeFilled() const {
    // A maximum of 0 is treated as 1, so the division below never divides by zero.
    const int max = m_max == 0 ? 1 : m_max;
    const int inner = std::max(0, width() - 2);
    // An exact maximum always fills the whole track. Otherwise a 64-bit product prevents overflow:
    // inner 100 at position 1 of 3 gives 33.
    if (m_pos == max) return inner;
    return int(qint64(m_pos) * inner / max);
}

int CMProgress::Percent() const {
    const int max = m_max == 0 ? 1 : m_max;
    return int(qint64(m_pos) * 100 / max);
}

void CMProgress::SetPos(int pos) {
    // A position above the maximum resets to 0; a negative one is stored as given.
    m_pos = pos > m_max ? 0 : pos;
    const int filled = ComputeFilled();
    // An unchanged width returns before the counter and the repaint.
    if (filled == m_filled) return;
    m_filled = filled;
    ++m_repaints;
    update();
}

void CMProgress::SetRunning(bool running) {
    m_running = running;
    update();
}

int CMProgress::FillFrame() const {
    // Complete only when the position equals the maximum (1 when the maximum is 0).
    if (m_pos == (m_max == 0 ? 1 : m_max)) return 4;
    return m_running ? 2 : 3;
}

void CMProgress::resizeEvent(QResizeEvent*) {
    m_filled = ComputeFilled();
}

void CMProgress::DrawStrip(QPainter& p, const QImage& strip, const QRect& r, int fill,
                           int fillFrame) {
    if (strip.isNull()) return;
    const int h = 15, x = r.left(), y = r.top();
    const QRect left = FrameRect(strip, 6, 0), right = FrameRect(strip, 6, 5);
    // The left cap is the last column of frame 0 and the right cap the first column of frame 5.
    // The fill frame and frame 1, the empty track, are stretched between them, all 15 pixels high.
    p.drawImage(QRect(x, y, 1, h), strip, QRect(left.right(), 0, 1, left.height()));
    p.drawImage(QRect(x + 1, y, fill, h), strip, FrameRect(strip, 6, fillFrame));
    p.drawImage(QRect(x + 1 + fill, y, std::max(0, r.width() - 2 - fill), h), strip,
                FrameRect(strip, 6, 1));
    p.drawImage(QRect(x + r.width() - 1, y, 1, h), strip,
                QRect(right.left(), 0, 1, right.height()));
}

void CMProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DrawStrip(p, m_image, rect(), m_filled, FillFrame());
    p.setFont(m_font.ToQFont());
    p.setPen(Qt::white);
    DrawFormattedText(p, QRect(0, 0, width(), 15), QString::asprintf("%d%%", Percent()),
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}
