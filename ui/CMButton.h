/*
 * Declares the skinned button, whose State value doubles as the frame index into its four-frame
 * strip. Colours and font are set by Skin. HoverFlag and PressedFlag expose the raw flags, while
 * CurrentState gives the combined result after the enabled check.
 */
#pragma once
// The skinned push button: a 4-frame image strip (normal, hover, pressed, disabled).
#include <QAbstractButton>
#include <QImage>

#include "ui/Skin.h"

class CMButton : public QAbstractButton {
    Q_OBJECT
public:
    // The values are the frame positions in the strip, so they must keep this order and numbering.
    enum State { Normal = 0, HoverState = 1, Pressed = 2, Disabled = 3 };

    explicit CMButton(QWidget* parent = nullptr);
    CMButton(const QString& text, const QRect& rect, QWidget* parent);

    void Skin(bool threeSlice, const QString& imagePath, COLORREF normal, COLORREF hover,
              COLORREF pressed);

    // The state the button paints now (its frame index).
    State CurrentState() const;
    COLORREF StateColour() const;
    const CMLogFont& LogFont() const { return m_font; }
    bool HoverFlag() const { return m_hover; }
    bool PressedFlag() const { return m_pressed; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QImage m_image;  // keyed strip
    bool m_threeSlice = false;
    // All three colours start at 0 until Skin sets them.
    COLORREF m_normal = 0, m_hoverColour = 0, m_pressedColour = 0;
    bool m_hover = false;
    bool m_pressed = false;
    CMLogFont m_font{-9, 700, false, 5, QStringLiteral("Verdana")};
};
