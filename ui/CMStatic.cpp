/*
 * A label widget with several modes: plain or link text, markup text laid out into positioned
 * runs, a stretched image, a poster with a drop shadow, or a framed image link. Link modes
 * underline the font, show a hand cursor and emit clicked on a left release inside. Text changes
 * go through RepaintUnder, which also repaints the parent beneath. LayoutMarkup reads the text in
 * delimiter-ended tokens. The tags b, u, br, size and color change the running font, colour or
 * line as it places each word, and paintEvent draws the resulting runs.
 */
#include "ui/CMStatic.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Space, angle brackets and newline end a token; the delimiter stays part of the token.
bool IsDelimiter(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
           c == QLatin1Char('\n');
}

// A decimal integer with the runtime's leniency: leading digits (with a sign), else 0;
// saturated to the 32-bit range.
int LeadingNumber(const QString& s) {
    // Example: "12px" gives 12, " -40" gives -40 and "abc" gives 0. Reading stops once the value
    // reaches the 32-bit limit.
    int i = 0;
    while (i < s.size() && s[i].isSpace()) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    long long v = 0;
    while (i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9') && v < 0x7FFFFFFFLL)
        v = v * 10 + (s[i++].unicode() - '0');
    v = std::min<long long>(v, 0x7FFFFFFF);
    return int(negative ? -v : v);
}

}  // namespace

CMStatic::CMStatic(QWidget* parent) : QWidget(parent) {
    // Text colour starts black; the hover colour is left at its default.
    m_textColour = Rgb(0, 0, 0);
}

CMStatic::CMStatic(const QString& text, StaticType type, const QRect& rect, QWidget* parent)
    : CMStatic(parent) {
    setGeometry(rect);
    // The current m_format is kept, with no extra line spacing.
    SetType(type, m_format, 0);
    SetWindowText(text);
}

void CMStatic::SetType(StaticType type, unsigned format, int lineSpacing) {
    m_type = type;
    m_format = format;
    m_lineSpacing = lineSpacing;
    // Link types get an underlined font and a hand cursor.
    if (type == ImageLink || type == TextLink) {
        m_font.underline = true;
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    update();
}

void CMStatic::SetFrame(COLORREF pen, COLORREF fill) {
    m_frame = true;
    m_framePen = pen;
    m_frameFill = fill;
    update();
}

void CMStatic::SetImage(const QString& path) {
    m_image = LoadSkinImage(path);
    // A poster whose image fails to load falls back to the generic image.
    if (m_image.isNull() && m_type == Poster)
        m_image = LoadSkinImage(QStringLiteral("skin\\generic.jpg"));
    RepaintUnder();
}

void CMStatic::SetWindowText(const QString& text) {
    // For image types the text is a path, and the image is loaded from it.
    if (m_type == Image || m_type == Poster) {
        m_text = text;
        m_image = LoadSkinImage(text);
        update();
        return;
    }
    m_text = text;
    RepaintUnder();
}

void CMStatic::SizeToText() {
    const QFontMetrics fm(m_font.ToQFont());
    // Measures in a huge box with no wrapping and no m_format, so the size fits the longest line
    // and the line count.
    const QRect r =
        fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, m_text);
    resize(r.width(), r.height());
}

void CMStatic::SetLogFont(const CMLogFont& font) {
    m_font = font;
    update();
}

void CMStatic::SetTextColour(COLORREF c) {
    m_textColour = c;
    update();
}

void CMStatic::SetHoverColour(COLORREF c) {
    m_hoverColour = c;
    update();
}

void CMStatic::RepaintUnder() {
    // A transparent control is redrawn over its parent's background.
    if (parentWidget()) parentWidget()->update(geometry());
    update();
}

MarkupLayout CMStatic::Layout() const {
    // The base colour here is black, not m_textColour.
    return LayoutMarkup(m_text, m_font, width(), height(), m_lineSpacing, Rgb(0, 0, 0));
}

MarkupLayout CMStatic::LayoutMarkup(const QString& text, const CMLogFont& base, int W, int H,
                                    int lineSpacing, COLORREF baseColour) {
    MarkupLayout out;
    CMLogFont font = base;
    COLORREF colour = baseColour;
    // The appended space makes the last word end with a delimiter, so next() returns it.
    QString rest = text + QLatin1Char(' ');
    int x = 1, y = 0;
    bool inTag = false;
    int attribute = 0;
    qsizetype pos = 0;  // start of the unread text in `rest`

    // Returns text through the next delimiter, inclusive, and false when none remains. Example: "a
    // <b>x " gives "a ", "<", "b>" and "x ".
    auto next = [&](QString& token) {
        qsizetype c = pos;
        while (c < rest.size() && !IsDelimiter(rest[c])) ++c;
        if (c >= rest.size()) return false;
        token = rest.mid(pos, c - pos + 1);
        pos = c + 1;
        return true;
    };

    QString token;
    while (next(token)) {
        // The delimiter decides whether the text is a word, starts a tag or ends one.
        const QChar delimiter = token.back();
        if (!inTag) {
            if (delimiter == QLatin1Char('<')) {
                // Text before a '<', such as "hello" in "hello<", is still laid out as a word.
                token.chop(1);
                inTag = true;
                if (token.isEmpty()) continue;
            }
            const QFontMetrics fm(font.ToQFont());
            const int w = fm.horizontalAdvance(token);
            const int h = fm.height();
            // A word that overflows wraps before it is placed. If a further line would not fit,
            // the word is elided into the rest of this line and layout stops. Example: H = 30, h =
            // 13, y = 13 gives 13 + 26 = 39 > 30, so it stops.
            if (x + w > W) {
                if (y + 2 * h > H) {
                    MarkupRun run{
                        ElideEnd(fm, token, W - x), QPoint(x, y), font, colour, true, W - x, h};
                    out.runs << run;
                    out.stopped = true;
                    return out;
                }
                y += h + lineSpacing;
                x = 1;
            }
            out.runs << MarkupRun{token, QPoint(x, y), font, colour, false, w, h};
            x += w;
            continue;
        }

        // The delimiter is dropped, and tag names match in any case.
        token.chop(1);
        const QString name = token.toLower();
        if (name == QLatin1String("b")) {
            font.weight = 700;
        } else if (name == QLatin1String("/b")) {
            // Closing tags restore the base value, not an outer nested one.
            font.weight = base.weight;
        } else if (name == QLatin1String("u")) {
            font.underline = true;
        } else if (name == QLatin1String("/u")) {
            font.underline = base.underline;
        } else if (name == QLatin1String("br")) {
            const QFontMetrics fm(font.ToQFont());
            const int h = fm.height();
            // A break also needs 5 spare pixels; without room it draws "..." and stops.
            if (y + 2 * h + 5 > H) {
                const QString dots = ElideEnd(fm, QStringLiteral("..."), W - x);
                out.runs << MarkupRun{dots, QPoint(x, y), font, colour, true, W - x, h};
                out.stopped = true;
                return out;
            }
            y += h + lineSpacing;
            x = 1;
        } else if (name == QLatin1String("size")) {
            // In "<size 14>", the token "size " sets attribute 1, so "14>" is read as a number and
            // font.height becomes -14. In "<size>", the closing '>' clears the attribute at once.
            attribute = 1;
        } else if (attribute == 1) {
            font.height = -static_cast<int>(LeadingNumber(token));
        } else if (name == QLatin1String("/size")) {
            font.height = base.height;
        } else if (name == QLatin1String("color")) {
            attribute = 2;
        } else if (attribute == 2) {
            // The colour is read as a decimal COLORREF, as in "<color 255>".
            colour = static_cast<COLORREF>(LeadingNumber(token));
        } else if (name == QLatin1String("/color")) {
            colour = baseColour;
        }
        // Only '>' ends a tag; space-delimited tokens stay inside it.
        if (delimiter == QLatin1Char('>')) {
            inTag = false;
            attribute = 0;
        }
    }
    return out;
}

QSize CMStatic::PosterSize() const {
    // Leaves 3 pixels for the shadow. A larger image is scaled by its aspect ratio: in a 100×150
    // widget (box 97×147), a 200×100 image has r = 2 and becomes 97×73. A smaller image is
    // stretched to the whole box.
    const int bw = width() - 3, bh = height() - 3;
    if (m_image.isNull()) return {};
    if (m_image.width() > bw || m_image.height() > bh) {
        const float r = float(m_image.width()) / float(m_image.height());
        if (r > 1) return QSize(bw, int(bh / r));
        return QSize(int(bw * r), bh);
    }
    return QSize(bw, bh);
}

void CMStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_frame) {
        p.setPen(QPen(ColorOf(m_framePen), 1));
        p.setBrush(ColorOf(m_frameFill));
        // Shrunk by one pixel so the 1-pixel pen stays inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    switch (m_type) {
        case Text:
        case TextLink: {
            p.setFont(m_font.ToQFont());
            p.setPen(ColorOf(m_type == TextLink && m_hover ? m_hoverColour : m_textColour));
            DrawFormattedText(p, rect(), m_text, m_format);
            break;
        }
        case Markup: {
            for (const MarkupRun& run : Layout().runs) {
                const QFont f = run.font.ToQFont();
                p.setFont(f);
                p.setPen(ColorOf(run.colour));
                // Elided runs are clipped to their box. The others are drawn at pos.y + ascent,
                // since a run's position is its top-left and drawText at a point takes a baseline.
                if (run.elided)
                    p.drawText(QRect(run.pos.x(), run.pos.y(), run.width, run.height),
                               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, run.text);
                else
                    p.drawText(QPoint(run.pos.x(), run.pos.y() + QFontMetrics(f).ascent()),
                               run.text);
            }
            break;
        }
        case Image:
            if (!m_image.isNull()) p.drawImage(rect(), m_image);
            break;
        case Poster: {
            if (m_image.isNull()) break;
            const QSize s = PosterSize();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(QPoint(0, 0), s), m_image);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(QPoint(0, 0), s).adjusted(0, 0, -1, -1));
            // Two 3-pixel black strips below and right of the image, offset 5 pixels from its
            // corner, form the drop shadow.
            p.fillRect(QRect(5, s.height(), s.width() - 2, 3), Qt::black);
            p.fillRect(QRect(s.width(), 5, 3, s.height() - 2), Qt::black);
            break;
        }
        case ImageLink: {
            p.setPen(QPen(ColorOf(13293272), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect().adjusted(0, 0, -1, -1));
            if (!m_image.isNull()) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                // The image is drawn one pixel inside the border.
                p.drawImage(QRect(1, 1, width() - 2, height() - 2), m_image);
            }
            break;
        }
    }
}

void CMStatic::enterEvent(QEnterEvent*) {
    // Only TextLink tracks hover, and only the first enter repaints.
    if (m_type != TextLink || m_hover) return;
    m_hover = true;
    update();
}

void CMStatic::leaveEvent(QEvent*) {
    if (!m_hover) return;
    m_hover = false;
    // Leaving repaints through the parent as well, so the normal colour is redrawn over the
    // parent's background.
    RepaintUnder();
}

void CMStatic::mouseReleaseEvent(QMouseEvent* e) {
    // Only the release is checked, so a press that started outside still clicks if released
    // inside.
    if ((m_type == ImageLink || m_type == TextLink) && e->button() == Qt::LeftButton &&
        rect().contains(e->pos()))
        emit clicked();
}
