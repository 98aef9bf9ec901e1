// Draws the skin images of the user interface into a folder: a dark slate theme with
// a copper accent. Strips keep the frame counts and order the controls expect; where
// a control draws transparently, pixel (0, 0) holds the magenta key colour.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Draws every skin image from small painting lambdas, one per frame, and writes each image into
// the folder held in g_out. Strip places the frames side by side and paints them antialiased on a
// transparent layer. It then flattens that layer onto either the magenta kKey or a solid colour,
// and Save writes the result as a 24-bit BMP, or as a JPEG when the name ends in .jpg. main must
// set g_out before the first Save, because every path is joined to it. Pill, Chevron, Triangle and
// Vertical are shared drawing helpers, while the fallback poster is painted directly without
// Strip.
const QColor kKey(255, 0, 255);
// Set once in main from the command line, before any image is saved.
QString g_out;

// Two colour stops for Vertical: top at offset 0, bottom at offset 1.
struct Gradient {
    QColor top, bottom;
};

// Renders each frame antialiased on transparency, then flattens it onto `background`
// (the key colour or a solid colour): pixels less than half covered become background.
QImage Strip(int frames, int fw, int fh, const QColor& background,
             const std::function<void(QPainter&, int, const QRectF&)>& draw) {
    // The frames sit side by side, so four 48×20 button frames make a 192×20 layer in which frame
    // i starts at x = i*48.
    QImage layer(frames * fw, fh, QImage::Format_ARGB32);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < frames; ++i) {
            // The clip keeps antialiased edges and strokes out of the neighbouring frame.
            // save/restore stops a lambda's pen, brush or clip from carrying into the next frame.
            p.save();
            p.setClipRect(i * fw, 0, fw, fh);
            draw(p, i, QRectF(i * fw, 0, fw, fh));
            p.restore();
        }
    }
    QImage out(layer.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // Format_ARGB32 is not premultiplied, so red, green and blue come back at full
            // strength whatever the alpha.
            const QColor c = layer.pixelColor(x, y);
            // Keyed strips get hard edges: alpha 200 keeps the pixel's own colour, alpha 100
            // becomes magenta, and nothing is half-blended towards the key.
            if (background == kKey) {
                out.setPixelColor(x, y,
                                  c.alpha() < 128 ? kKey : QColor(c.red(), c.green(), c.blue()));
            } else {
                // Alpha-blends onto the solid background, truncating: alpha 0.5, red 200 over
                // background red 50 gives int(100 + 25) = 125. Fully transparent pixels become
                // exactly the background.
                const double a = c.alphaF();
                out.setPixelColor(x, y,
                                  QColor(int(c.red() * a + background.red() * (1 - a)),
                                         int(c.green() * a + background.green() * (1 - a)),
                                         int(c.blue() * a + background.blue() * (1 - a))));
            }
        }
    // A strip drawn transparently needs its key in pixel (0, 0) even if a shape reached it.
    if (background == kKey) out.setPixelColor(0, 0, kKey);
    return out;
}

// Converts to 24-bit RGB before writing. A name ending in .jpg (case-sensitive) gives a JPEG at
// quality 92; anything else gives a BMP. Any failed write ends the program with exit code 1, so no
// later image is written.
void Save(const QImage& image, const char* name) {
    const QString path = QDir(g_out).filePath(QString::fromLatin1(name));
    const bool jpeg = path.endsWith(QLatin1String(".jpg"));
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (!rgb.save(path, jpeg ? "JPG" : "BMP", jpeg ? 92 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QLinearGradient Vertical(const QRectF& r, const Gradient& g) {
    // The gradient runs along the left edge from top to bottom, so colour changes only with y.
    // Qt's default pad spread keeps the end colours beyond the rectangle.
    QLinearGradient lg(r.topLeft(), r.bottomLeft());
    lg.setColorAt(0, g.top);
    lg.setColorAt(1, g.bottom);
    return lg;
}

// A rounded button face with a one-pixel border and a soft top highlight.
void Pill(QPainter& p, const QRectF& frame, const Gradient& fill, const QColor& border,
          double radius) {
    // The half-pixel inset puts the one-pixel pen on pixel centres so the border stays crisp: a
    // 48-wide frame at x 0 is stroked from 0.5 to 47.5.
    const QRectF r = frame.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(Vertical(r, fill));
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5),
               QPointF(r.right() - radius, r.top() + 1.5));
}

// Each frame i uses faces[i] and borders[i], so the order of both arrays is the frame order:
// normal, hover, pressed, disabled. Every frame is a 48×20 pill with radius 6.
void Buttons(const char* name, const Gradient (&faces)[4], const QColor (&borders)[4]) {
    Save(Strip(4, 48, 20, kKey,
               [&](QPainter& p, int i, const QRectF& f) { Pill(p, f, faces[i], borders[i], 6); }),
         name);
}

// An open V of width w and height w/2 centred on c, stroked with round caps and joins. With w 8
// pointing down at (8, 8), the points are (4, 6), (8, 10), (12, 6); up flips the sign of dir.
void Chevron(QPainter& p, const QPointF& c, double w, bool up, const QColor& colour,
             double thickness = 1.8) {
    QPainterPath path;
    const double h = w / 2;
    const double dir = up ? -1 : 1;
    path.moveTo(c.x() - w / 2, c.y() - dir * h / 2);
    path.lineTo(c.x(), c.y() + dir * h / 2);
    path.lineTo(c.x() + w / 2, c.y() - dir * h / 2);
    p.setPen(QPen(colour, thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A filled triangle of width w and height 0.6 w centred on c, with its apex up or down; w 8 gives
// a height of 4.8. It has no pen, so its edges come from antialiasing alone.
void Triangle(QPainter& p, const QPointF& c, double w, bool up, const QColor& colour) {
    QPolygonF t;
    const double h = w * 0.6;
    if (up)
        t << QPointF(c.x() - w / 2, c.y() + h / 2) << QPointF(c.x() + w / 2, c.y() + h / 2)
          << QPointF(c.x(), c.y() - h / 2);
    else
        t << QPointF(c.x() - w / 2, c.y() - h / 2) << QPointF(c.x() + w / 2, c.y() - h / 2)
          << QPointF(c.x(), c.y() + h / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(t);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Anything other than exactly one folder argument prints the usage and returns 2 before any
    // drawing.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // Creates the folder along with any missing parents. If that fails, the first Save reports it
    // and exits.
    QDir().mkpath(g_out);

    const QColor dark(42, 44, 57);  // the dialogs' lower gradient colour and the window's fill

    // Push buttons: normal, hover, pressed, disabled.
    Buttons("button.bmp",
            {{{96, 106, 150}, {62, 68, 104}},
             {{120, 130, 180}, {80, 88, 130}},
             {{50, 54, 84}, {74, 82, 120}},
             {{176, 178, 186}, {150, 152, 160}}},
            {QColor(44, 46, 68), QColor(52, 56, 84), QColor(34, 36, 54), QColor(130, 132, 140)});
    Buttons("button_bbk.bmp",
            {{{104, 112, 160}, {70, 76, 116}},
             {{128, 138, 190}, {88, 96, 142}},
             {{52, 56, 88}, {78, 86, 126}},
             {{96, 98, 110}, {78, 80, 92}}},
            {QColor(150, 156, 200), QColor(178, 184, 226), QColor(110, 116, 160),
             QColor(112, 114, 124)});
    // Copper faces in the first three frames. The disabled frame uses the same grey face and
    // border as button.bmp.
    Buttons("button_yellow.bmp",
            {{{226, 164, 100}, {180, 112, 62}},
             {{240, 184, 122}, {198, 130, 78}},
             {{156, 96, 54}, {196, 130, 84}},
             {{176, 178, 186}, {150, 152, 160}}},
            {QColor(120, 70, 38), QColor(140, 84, 46), QColor(100, 58, 30), QColor(130, 132, 140)});

    // Drop-down button: normal, pressed, disabled.
    Save(Strip(3, 16, 16, kKey,
               [](QPainter& p, int i, const QRectF& f) {
                   // The third, disabled frame is light grey with a grey chevron. Because fillRect
                   // covers every frame entirely, the only key pixel left is (0, 0), which Strip
                   // forces.
                   const Gradient g[3] = {{{104, 112, 160}, {70, 76, 116}},
                                          {{52, 56, 88}, {78, 86, 126}},
                                          {{200, 200, 206}, {176, 176, 184}}};
                   p.fillRect(f, Vertical(f, g[i]));
                   // Moves the chevron half a pixel down from the frame centre.
                   Chevron(p, f.center() + QPointF(0, 0.5), 7, false,
                           i == 2 ? QColor(150, 150, 158) : Qt::white);
               }),
         "combobox.bmp");

    // Header columns: first column, other columns, hot, pressed.
    Save(Strip(4, 24, 22, kKey,
               [&](QPainter& p, int i, const QRectF& f) {
                   // The first two frames share a gradient; they differ only in that frame 0 has
                   // no separator.
                   const Gradient g[4] = {{{88, 96, 136}, {62, 68, 102}},
                                          {{88, 96, 136}, {62, 68, 102}},
                                          {{108, 118, 164}, {78, 86, 126}},
                                          {{50, 54, 82}, {66, 72, 106}}};
                   p.fillRect(f, Vertical(f, g[i]));
                   // Every frame gets a two-pixel copper rule along its bottom edge.
                   p.fillRect(QRectF(f.left(), f.bottom() - 2, f.width(), 2), QColor(192, 128, 80));
                   if (i != 0) {
                       // The separator is a dark column with a light column to its right, starting
                       // 3 px down and 7 px shorter than the frame. In a 22-px frame it runs from
                       // y 3 to 18, stopping above the copper rule at y 20.
                       p.fillRect(QRectF(f.left(), f.top() + 3, 1, f.height() - 7),
                                  QColor(40, 42, 60));
                       p.fillRect(QRectF(f.left() + 1, f.top() + 3, 1, f.height() - 7),
                                  QColor(130, 138, 180));
                   }
               }),
         "header.bmp");

    // Sort arrows: descending, ascending.
    Save(Strip(2, 10, 22, kKey,
               [](QPainter& p, int i, const QRectF& f) {
                   // Frame 1 points up (ascending) and frame 0 points down. Everything outside the
                   // 8-wide triangle stays key.
                   Triangle(p, f.center(), 8, i == 1, QColor(236, 200, 160));
               }),
         "upDown.bmp");

    // Progress: left cap, empty track, running, stopped, complete, right cap.
    Save(Strip(6, 8, 15, kKey,
               [](QPainter& p, int i, const QRectF& f) {
                   const QColor edge(34, 36, 48);
                   // The two cap frames draw a single one-pixel edge column: the rightmost column
                   // for the left cap, the leftmost for the right cap. The rest of each cap stays
                   // key.
                   if (i == 0) {
                       p.fillRect(QRectF(f.right() - 1, f.top() + 1, 1, f.height() - 2), edge);
                       return;
                   }
                   if (i == 5) {
                       p.fillRect(QRectF(f.left(), f.top() + 1, 1, f.height() - 2), edge);
                       return;
                   }
                   // The empty first entry keeps each index equal to its frame number; frame 0
                   // returns before reaching it.
                   const Gradient g[5] = {{},
                                          {{66, 70, 94}, {92, 96, 124}},
                                          {{230, 158, 96}, {178, 102, 52}},
                                          {{126, 134, 176}, {88, 96, 136}},
                                          {{104, 186, 120}, {52, 132, 74}}};
                   p.fillRect(f, Vertical(f, g[i]));
                   // Dark top and bottom rows are drawn in every track frame.
                   p.fillRect(QRectF(f.left(), f.top(), f.width(), 1), edge);
                   p.fillRect(QRectF(f.left(), f.bottom() - 1, f.width(), 1), edge);
                   // A translucent highlight goes on the second row of every filled frame, but not
                   // on the empty track.
                   if (i != 1)
                       p.fillRect(QRectF(f.left(), f.top() + 1, f.width(), 1),
                                  QColor(255, 255, 255, 70));
               }),
         "progress.bmp");

    // Scroll-bar arrows: up normal, hot, pressed; down normal, hot, pressed.
    Save(Strip(
             6, 16, 16, kKey,
             [&](QPainter& p, int i, const QRectF& f) {
                 const QColor bg[3] = {QColor(62, 66, 96), QColor(86, 92, 132), QColor(40, 42, 62)};
                 // i % 3 picks normal, hot or pressed, so frames 0–2 (up) and 3–5 (down) share the
                 // same three backgrounds.
                 p.fillRect(f, bg[i % 3]);
                 // A dark line runs along the bottom of up arrows and the top of down arrows.
                 p.fillRect(QRectF(f.left(), i < 3 ? f.bottom() - 1 : f.top(), f.width(), 1), dark);
                 Chevron(p, f.center(), 8, i < 3,
                         i % 3 == 1 ? QColor(240, 196, 150) : QColor(220, 222, 236));
             }),
         "arrows.bmp");

    // Both scroll images are flattened onto this track colour rather than the key, so they contain
    // no magenta and the thumb's rounded corners blend into the track.
    const QColor track(50, 52, 70);
    Save(Strip(1, 16, 16, track,
               [&](QPainter& p, int, const QRectF& f) {
                   // Dark one-pixel columns at the left and right edges of the track tile.
                   p.fillRect(QRectF(f.left(), f.top(), 1, f.height()), QColor(38, 40, 54));
                   p.fillRect(QRectF(f.right() - 1, f.top(), 1, f.height()), QColor(38, 40, 54));
               }),
         "scroll.bmp");
    Save(Strip(1, 16, 22, track,
               [](QPainter& p, int, const QRectF& f) {
                   // The thumb is inset 3 px at the sides and 1 px at the top and bottom, giving a
                   // 10×20 rounded rectangle of radius 4 in each 16×22 frame.
                   const QRectF r = f.adjusted(3, 1, -3, -1);
                   p.setPen(QPen(QColor(60, 64, 96), 1));
                   p.setBrush(Vertical(r, {{140, 148, 196}, {100, 108, 156}}));
                   p.drawRoundedRect(r, 4, 4);
               }),
         "scrollThumb.bmp");

    // Delete icon: normal, selected row, under the mouse.
    Save(Strip(3, 16, 16, kKey,
               [](QPainter& p, int i, const QRectF& f) {
                   // The icon colour per frame: normal, selected row, under the mouse.
                   const QColor c[3] = {QColor(112, 116, 136), QColor(238, 238, 246),
                                        QColor(214, 70, 64)};
                   p.setPen(Qt::NoPen);
                   p.setBrush(c[i]);
                   // Only x is offset by the frame; the y values are absolute because every frame
                   // starts at y 0.
                   const double x = f.left();
                   p.drawRoundedRect(QRectF(x + 2, 3, 12, 2), 1, 1);  // lid
                   p.drawRect(QRectF(x + 6, 1.5, 4, 1.5));            // handle
                   QPainterPath body;
                   // The body is a trapezoid narrowing from 9 px wide at y 6 to 7 px wide at y 15.
                   body.moveTo(x + 3.5, 6);
                   body.lineTo(x + 12.5, 6);
                   body.lineTo(x + 11.5, 15);
                   body.lineTo(x + 4.5, 15);
                   body.closeSubpath();
                   p.drawPath(body);
                   p.setBrush(QColor(255, 0, 255));
               }),
         "trash.bmp");

    // Tabs: tab, selected tab, on the window's dark fill (drawn without a key).
    Save(Strip(2, 30, 22, dark,
               [](QPainter& p, int i, const QRectF& f) {
                   QPainterPath path;
                   const QRectF r = f.adjusted(1, 2, -1, 0);
                   // The rounded rectangle reaches 6 px below r and is then clipped to r, so only
                   // the top corners come out rounded.
                   path.addRoundedRect(r.adjusted(0, 0, 0, 6), 6, 6);
                   // IntersectClip combines with Strip's frame clip instead of replacing it.
                   p.setClipRect(r, Qt::IntersectClip);
                   p.setPen(Qt::NoPen);
                   p.setBrush(Vertical(r, i == 1 ? Gradient{{244, 242, 238}, {218, 214, 208}}
                                                 : Gradient{{84, 90, 128}, {60, 64, 94}}));
                   p.drawPath(path);
                   // The selected tab is light, with a 2-px copper bar along its top edge, inset 4
                   // px at each end.
                   if (i == 1)
                       p.fillRect(QRectF(r.left() + 4, r.top(), r.width() - 8, 2),
                                  QColor(200, 132, 82));
               }),
         "tabs.bmp");

    // The poster shown when a film has none.
    {
        // Painted directly as opaque RGB32 rather than through Strip, so it has no key colour. The
        // gradient's bottom colour equals dark.
        QImage poster(120, 170, QImage::Format_RGB32);
        QPainter p(&poster);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(poster.rect(), Vertical(poster.rect(), {{73, 74, 102}, {42, 44, 57}}));
        // The film frame is a 72×56 rounded outline with a 3-px pen.
        const QRectF frame(24, 50, 72, 56);
        p.setPen(QPen(QColor(150, 156, 196), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 8, 8);
        // Sprocket holes, four above and four below the frame, 17 px apart at x 30, 47, 64 and 81.
        for (int k = 0; k < 4; ++k) {
            p.fillRect(QRectF(30 + k * 17, 42, 8, 4), QColor(150, 156, 196));
            p.fillRect(QRectF(30 + k * 17, 110, 8, 4), QColor(150, 156, 196));
        }
        // Draws a downward triangle, nudged 3 px right of the frame centre.
        Triangle(p, frame.center() + QPointF(3, 0), 22, false, QColor(214, 150, 92));
        p.end();
        // Point the triangle right: draw it again rotated.
        QImage rotated = poster;
        {
            QPainter q(&rotated);
            q.setRenderHint(QPainter::Antialiasing);
            q.setPen(Qt::NoPen);
            // The brush gradient spans the whole poster, so the interior repaint matches the
            // background at every y and covers the first triangle.
            q.setBrush(Vertical(poster.rect(), {{73, 74, 102}, {42, 44, 57}}));
            q.drawRect(frame.adjusted(3, 3, -3, -3));
            QPolygonF play;
            // A right-pointing play triangle 24 px tall, with its tip at (72, 78).
            play << QPointF(52, 66) << QPointF(52, 90) << QPointF(72, 78);
            q.setBrush(QColor(214, 150, 92));
            q.drawPolygon(play);
        }
        // Only the repainted copy is written; the .jpg name makes Save write a JPEG.
        Save(rotated, "generic.jpg");
    }
    return 0;
}
