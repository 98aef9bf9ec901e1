/*
 * Converts colours and fonts, loads images relative to a skin root, cuts image strips into frames
 * and keys them, draws three-slice images, and renders text by DT_ flags. LoadSkinImage returns
 * ARGB32 images. Keyed makes the colour of the top-left pixel transparent, and FrameRect picks one
 * frame of a strip. DrawFormattedText uses the painter's current font and pen, eliding and
 * breaking lines as the flags ask.
 */
#include "ui/Skin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

QColor ColorOf(COLORREF c) {
    // Red sits in the low byte: 0xFF0000 becomes (0, 0, 255), blue.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QFont CMLogFont::ToQFont() const {
    QFont f(face);
    // A zero height asks for the default size of the face.
    // Heights come from mark-up that may carry outside text (a film title), so a
    // size is kept within what a control can show.
    const qint64 h = height;
    // The sign only picks the convention: both -13 and 13 give 13 pixels, and 0 gives 12.
    const qint64 px = h < 0 ? -h : (h > 0 ? h : 12);
    f.setPixelSize(int(std::clamp<qint64>(px, 1, kMaxFontPixels)));
    // Zero weight means normal; other weights are clamped to 100..900 and used directly as QFont
    // weights.
    f.setWeight(weight == 0 ? QFont::Normal : QFont::Weight(std::clamp(weight, 100, 900)));
    f.setUnderline(underline);
    // Only quality 5 asks for antialiasing.
    f.setStyleStrategy(quality == 5 ? QFont::PreferAntialias : QFont::PreferDefault);
    return f;
}

namespace {
QString& SkinRootRef() {
    static QString root;
    return root;
}
}  // namespace

void SetSkinRoot(const QString& folder) {
    SkinRootRef() = folder;
}

QString SkinRoot() {
    // An empty root falls back to the application folder, or to the current folder when no
    // application object exists.
    if (!SkinRootRef().isEmpty()) return SkinRootRef();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : QDir::currentPath();
}

QImage LoadSkinImage(const QString& path) {
    if (path.isEmpty()) return {};
    QString p = path;
    // Backslashes become slashes, and relative paths are resolved under the skin root.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isRelativePath(p)) p = QDir(SkinRoot()).filePath(p);
    QFile f(p);
    // An empty path, an unreadable file or undecodable data all give a null image.
    if (!f.open(QIODevice::ReadOnly)) return {};
    QImage image;
    if (!image.loadFromData(f.readAll())) return {};
    return image.convertToFormat(QImage::Format_ARGB32);
}

QRect FrameRect(const QImage& strip, int n, int i) {
    if (strip.isNull() || n <= 0) return {};
    // Integer division drops any remainder: a 90-wide strip in 6 frames gives 15-wide frames, with
    // frame 2 at x 30.
    const int w = strip.width() / n;
    return QRect(i * w, 0, w, strip.height());
}

QImage Keyed(const QImage& image) {
    if (image.isNull()) return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to full on both sides, so only the RGB values must match the key.
    const QRgb key = out.pixel(0, 0) | 0xFF000000u;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    return out;
}

QImage Frame(const QImage& strip, int n, int i, bool keyed) {
    if (strip.isNull()) return {};
    // The key is the strip's pixel (0, 0), whatever frame is taken.
    return (keyed ? Keyed(strip) : strip).copy(FrameRect(strip, n, i));
}

void DrawThreeSlice(QPainter& p, const QRect& dst, const QImage& frame) {
    if (frame.isNull() || dst.isEmpty()) return;
    // A 30-wide frame on a 100-wide target draws 10, 80 and 10 pixels.
    const int third = frame.width() / 3;
    const int h = frame.height();
    // The middle never goes negative; a target narrower than two caps makes the caps overlap.
    const int mid = std::max(0, dst.width() - 2 * third);
    p.drawImage(QRect(dst.left(), dst.top(), third, dst.height()), frame, QRect(0, 0, third, h));
    p.drawImage(QRect(dst.left() + third, dst.top(), mid, dst.height()), frame,
                QRect(third, 0, third, h));
    p.drawImage(QRect(dst.right() + 1 - third, dst.top(), third, dst.height()), frame,
                QRect(frame.width() - third, 0, third, h));
}

namespace {

int HAlign(unsigned format) {
    // Centre takes precedence over right.
    if (format & DT_CENTER) return Qt::AlignHCenter;
    if (format & DT_RIGHT) return Qt::AlignRight;
    return Qt::AlignLeft;
}

// Elides the end of one line to `width`; `force` ends it with "..." even when it fits.
QString ElideLine(const QFontMetrics& fm, const QString& line, int width, bool force) {
    // Unforced, a line that fits is returned as is.
    if (!force && fm.horizontalAdvance(line) <= width) return line;
    return ElideEnd(fm, force ? line.trimmed() + QStringLiteral("...") : line, width);
}

}  // namespace

QString ElideEnd(const QFontMetrics& fm, const QString& text, int width) {
    if (fm.horizontalAdvance(text) <= width) return text;
    const QString dots = QStringLiteral("...");
    QString head = text;
    // An existing trailing "..." is removed first so it is not doubled.
    if (head.endsWith(dots)) head.chop(3);
    while (!head.isEmpty() && fm.horizontalAdvance(head + dots) > width) head.chop(1);
    return head + dots;
}

void DrawFormattedText(QPainter& p, const QRect& rect, const QString& text, unsigned format) {
    const QFontMetrics fm(p.font());
    const bool ellipsis = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
    QString normalised = text;
    // CR LF pairs and lone CRs both become a single line feed before any splitting.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));

    if (format & DT_SINGLELINE) {
        QString line = normalised;
        // Single-line mode joins lines with spaces and ignores word breaking.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (ellipsis) line = ElideLine(fm, line, rect.width(), false);
        int v = Qt::AlignTop;
        if (format & DT_VCENTER)
            v = Qt::AlignVCenter;
        else if (format & DT_BOTTOM)
            v = Qt::AlignBottom;
        p.drawText(rect, HAlign(format) | v | Qt::TextSingleLine, line);
        return;
    }

    // Lay out the lines: break at line ends, and at word boundaries with DT_WORDBREAK.
    QStringList lines;
    for (const QString& para : normalised.split(QLatin1Char('\n'))) {
        // Without word breaking, each paragraph is one line, elided only if ellipsis flags are
        // set.
        if (!(format & DT_WORDBREAK) || para.isEmpty()) {
            lines << para;
            continue;
        }
        QTextLayout layout(para, p.font());
        QTextOption opt;
        opt.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(opt);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            // Each line wraps at the rectangle's width.
            l.setLineWidth(rect.width());
            lines << para.mid(l.textStart(), l.textLength());
        }
        layout.endLayout();
    }
    const int lh = fm.height();
    int y = rect.top();
    for (int i = 0; i < lines.size(); ++i) {
        // A wrapped line does not keep the spaces it was broken at.
        QString line = (format & DT_WORDBREAK) ? lines[i].trimmed() : lines[i];
        // A line is the last drawn when the next would not fit and more lines remain. In a
        // rectangle from 0 to 39 with 13-pixel lines, the lines at 0 and 13 draw normally, and the
        // one at 26 is forced to end with "..." and stops the loop.
        const bool last = y + 2 * lh > rect.bottom() + 1 && i + 1 < lines.size();
        if (ellipsis) {
            if (last)
                line = ElideLine(fm, line, rect.width(), true);
            else
                line = ElideLine(fm, line, rect.width(), false);
        }
        // Each line gets its own one-line box, so text never spills into the next line.
        p.drawText(QRect(rect.left(), y, rect.width(), lh),
                   HAlign(format) | Qt::AlignTop | Qt::TextSingleLine, line);
        y += lh;
        if (last) break;
    }
}
