#pragma once
// The skinned progress bar: a 6-frame strip (left cap, empty track, filled while
// running, filled while stopped, filled when complete, right cap).
#include <QImage>
#include <QWidget>

#include "ui/Skin.h"

class CMProgress : public QWidget {
    Q_OBJECT
public:
    explicit CMProgress(QWidget* parent = nullptr);

    void Skin(const QString& imagePath);
    void SetMax(int max);
    // A position above the maximum becomes 0; repaints only when the filled width changes.
    void SetPos(int pos);
    void SetRunning(bool running);

    int Max() const { return m_max; }
    int Pos() const { return m_pos; }
    int FilledWidth() const { return m_filled; }
    int Percent() const;
    // Frame used for the filled part now (2 running, 3 stopped, 4 complete).
    int FillFrame() const;
    // Number of repaints asked for by SetPos (to see that unchanged widths do not repaint).
    int RepaintRequests() const { return m_repaints; }

    // Draws the strip into the top 15 pixels of `r`: 1-pixel caps, `fill` pixels of
    // `fillFrame`, the empty track over the rest.
    static void DrawStrip(QPainter& p, const QImage& keyedStrip, const QRect& r, int fill,
                          int fillFrame);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int ComputeFilled() const;

    QImage m_image;
    int m_max = 100;
    int m_pos = 0;
    int m_filled = 0;
    bool m_running = true;
    int m_repaints = 0;
    CMLogFont m_font{-11, 0, false, 5, QStringLiteral("MS Shell Seif")};
};
