#pragma once
// The skinned static control: plain text, mark-up text, images, posters and links.
#include <QImage>
#include <QList>
#include <QWidget>

#include "ui/Skin.h"

// One piece of text the mark-up renderer draws.
struct MarkupRun {
    QString text;         // as drawn (an elided run ends with "...")
    QPoint pos;           // top-left of the text
    CMLogFont font;       // the font in effect
    COLORREF colour;      // the text colour in effect
    bool elided = false;  // drawn clipped into the rest of the line, ending the rendering
    int width = 0;        // measured advance (the rest of the line for an elided run)
    int height = 0;       // the font's line height
};

struct MarkupLayout {
    QList<MarkupRun> runs;
    bool stopped = false;  // rendering ended early for lack of room
};

class CMStatic : public QWidget {
    Q_OBJECT
public:
    enum StaticType { Text = 0, Markup = 1, Image = 2, Poster = 3, ImageLink = 4, TextLink = 5 };

    explicit CMStatic(QWidget* parent = nullptr);
    // Creates the control with its text (for Image the text is the image path).
    CMStatic(const QString& text, StaticType type, const QRect& rect, QWidget* parent);

    void SetType(StaticType type, unsigned format = 0x48800, int lineSpacing = 0);
    void SetFrame(COLORREF pen, COLORREF fill);
    // Loads an image; a Poster that cannot load it shows "skin\generic.jpg".
    void SetImage(const QString& path);
    // Resizes the control to the extent of its text in its font, keeping its position.
    void SizeToText();
    // The control's text (for Image and Poster a new text is an image path).
    void SetWindowText(const QString& text);
    QString WindowText() const { return m_text; }

    void SetLogFont(const CMLogFont& font);
    const CMLogFont& LogFont() const { return m_font; }
    void SetTextColour(COLORREF c);
    void SetHoverColour(COLORREF c);

    StaticType Type() const { return m_type; }
    unsigned Format() const { return m_format; }
    bool Hover() const { return m_hover; }
    const QImage& Picture() const { return m_image; }
    // Where a Poster draws its image (top-left origin).
    QSize PosterSize() const;

    // The runs the mark-up renderer draws for this control's text and size.
    MarkupLayout Layout() const;
    static MarkupLayout LayoutMarkup(const QString& text, const CMLogFont& base, int width,
                                     int height, int lineSpacing, COLORREF baseColour);

signals:
    // A click on a link control (types ImageLink and TextLink).
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void RepaintUnder();

    StaticType m_type = Text;
    unsigned m_format = 0x48800;
    int m_lineSpacing = 0;
    bool m_frame = false;
    COLORREF m_framePen = 0;
    COLORREF m_frameFill = 0;
    QImage m_image;
    bool m_hover = false;
    QString m_text;
    CMLogFont m_font;
    COLORREF m_textColour = 0;
    COLORREF m_hoverColour = 0xFF0000;
};
