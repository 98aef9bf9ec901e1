#pragma once
// The skinned drop-down list: a 3-frame button strip (normal, pressed, disabled).
#include <QComboBox>
#include <QImage>

#include "ui/Skin.h"

class CMComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CMComboBox(QWidget* parent = nullptr);

    void Skin(const QString& buttonImagePath);

    // The frame of the button strip painted now (0 normal, 1 pressed, 2 disabled).
    int ButtonFrame() const;
    // The text the closed box shows and its colour.
    QString ShownText() const;
    COLORREF ShownColour() const;
    const CMLogFont& LogFont() const { return m_font; }

    COLORREF backgroundColour = 0xFFFFFF;
    COLORREF borderColour = 9995656;
    COLORREF selectedBackgroundColour = 6572363;
    COLORREF itemTextColour = 0;
    COLORREF selectedTextColour = 0xFFFFFF;
    COLORREF disabledTextColour = 13421772;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

public:
    void showPopup() override;
    void hidePopup() override;

private:
    QImage m_button;
    CMLogFont m_font{-9, 700, false, 5, QStringLiteral("Verdana")};
    bool m_buttonDown = false;
};
