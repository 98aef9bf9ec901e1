#pragma once
// The skinned tab strip: a 2-frame strip (tab, selected tab) drawn in three slices.
#include <QImage>
#include <QTabBar>

#include "ui/Skin.h"

class CMTabCtrl : public QTabBar {
    Q_OBJECT
public:
    explicit CMTabCtrl(QWidget* parent = nullptr);

    void Skin(const QString& imagePath, COLORREF pen, COLORREF fill, bool transparent);

    COLORREF selectedText = 5531809;
    COLORREF otherText = 0xFFFFFF;
    const CMLogFont& LogFont() const { return m_font; }

protected:
    void paintEvent(QPaintEvent*) override;
    QSize tabSizeHint(int index) const override;

private:
    QImage m_image;
    bool m_transparent = false;
    COLORREF m_pen = 0, m_fill = 0;
    CMLogFont m_font{-9, 700, false, 5, QStringLiteral("Verdana")};
};
