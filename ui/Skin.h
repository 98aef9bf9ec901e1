#pragma once
// Skin images and the drawing primitives the skinned controls share: colour values,
// font descriptions, frame strips, colour-key transparency, three-slice drawing and
// the text-format flags of the controls.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;
class QFontMetrics;

// A colour as 0x00BBGGRR.
using COLORREF = quint32;
QColor ColorOf(COLORREF c);
constexpr COLORREF Rgb(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}

// Text-format flags of the controls.
enum : unsigned {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
    DT_WORD_ELLIPSIS = 0x40000,
};

// A font as the controls describe it: character height in pixels (negative) or cell
// height (positive), weight (0 = normal, 700 = bold), underline, face.
// The largest character height drawn, in pixels.
constexpr int kMaxFontPixels = 256;

struct CMLogFont {
    int height = -11;
    int weight = 0;
    bool underline = false;
    int quality = 5;
    QString face = QStringLiteral("MS Shell Dlg");

    QFont ToQFont() const;
    bool operator==(const CMLogFont&) const = default;
};

// The folder that relative skin paths are resolved against: the program's folder
// unless set (tests and the gallery point it elsewhere).
void SetSkinRoot(const QString& folder);
QString SkinRoot();

// Reads a BMP, JPEG or GIF image whole; "\" separators are accepted. A relative path
// is taken from the skin root. A null image when the file cannot be read or decoded.
QImage LoadSkinImage(const QString& path);

// Frame i of a horizontal strip of n equal frames (x from i*(W/n) to (i+1)*(W/n)).
QRect FrameRect(const QImage& strip, int n, int i);
// That frame as its own image; with `keyed` the colour of the strip's pixel (0, 0)
// becomes fully transparent.
QImage Frame(const QImage& strip, int n, int i, bool keyed);
// The image with every pixel of the colour of pixel (0, 0) made transparent.
QImage Keyed(const QImage& image);

// Draws `frame` into `dst` in three slices: left and right thirds at their natural
// width, the middle third stretched over the rest, all stretched to dst's height.
void DrawThreeSlice(QPainter& p, const QRect& dst, const QImage& frame);

// `text` cut at its end so that it and "..." fit in `width` (unchanged when it fits).
QString ElideEnd(const QFontMetrics& fm, const QString& text, int width);

// Draws `text` into `rect` with the text-format flags above (alignment, word break,
// single line, end and word ellipsis).
void DrawFormattedText(QPainter& p, const QRect& rect, const QString& text, unsigned format);
