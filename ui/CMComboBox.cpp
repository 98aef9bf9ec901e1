/*
 * Closed-box painting is done here: a bordered edit area, one frame of a three-frame button strip,
 * and either the current text or placeholder string 209 in colour 255 when the box is empty. An
 * item delegate paints popup rows from the box's public colour fields, which Skin resets. The
 * button-down flag is set on press and in showPopup, and cleared in hidePopup.
 */
#include "ui/CMComboBox.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ui/strings/StringTable.h"

namespace {

// Paints the drop-down items with the box's colours.
class ItemDelegate : public QStyledItemDelegate {
public:
    // The box is the delegate's parent, so m_box stays valid for the delegate's lifetime.
    explicit ItemDelegate(CMComboBox* box) : QStyledItemDelegate(box), m_box(box) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The selected background is used only while the box is enabled. A disabled box paints
        // every text in 12632256, whether selected or not.
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = m_box->isEnabled();
        p->save();
        p->fillRect(option.rect, ColorOf(selected && enabled ? m_box->selectedBackgroundColour
                                                             : m_box->backgroundColour));
        p->setFont(m_box->LogFont().ToQFont());
        COLORREF c = selected ? m_box->selectedTextColour : m_box->itemTextColour;
        if (!enabled) c = 12632256;
        p->setPen(ColorOf(c));
        DrawFormattedText(*p, option.rect.adjusted(3, 0, 0, 0), index.data().toString(),
                          DT_SINGLELINE | DT_VCENTER);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Every row is 16 px high; only the width comes from the base delegate.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), 16);
    }

private:
    CMComboBox* m_box;
};

}  // namespace

CMComboBox::CMComboBox(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new ItemDelegate(this));
    setFont(m_font.ToQFont());
}

void CMComboBox::Skin(const QString& buttonImagePath) {
    m_button = LoadSkinImage(buttonImagePath);
    backgroundColour = 0xFFFFFF;
    borderColour = 9995656;
    selectedBackgroundColour = 6572363;
    itemTextColour = 0;
    selectedTextColour = 0xFFFFFF;
    disabledTextColour = 13421772;
    m_font = CMLogFont{-9, 700, false, 5, QStringLiteral("Verdana")};
    setFont(m_font.ToQFont());
    update();
}

int CMComboBox::ButtonFrame() const {
    if (!isEnabled()) return 2;
    return m_buttonDown ? 1 : 0;
}

QString CMComboBox::ShownText() const {
    return count() == 0 ? UiString(209) : currentText();
}

COLORREF CMComboBox::ShownColour() const {
    if (count() == 0) return 255;
    return isEnabled() ? itemTextColour : disabledTextColour;
}

void CMComboBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The edit area is inset 2 px top and bottom from the widget.
    const int edge = 2;
    const QRect edit = rect().adjusted(0, edge, 0, -edge);
    p.setPen(QPen(ColorOf(borderColour), 1));
    p.setBrush(ColorOf(backgroundColour));
    p.drawRect(edit.adjusted(0, 0, -1, -1));
    if (!m_button.isNull()) {
        const QRect src = FrameRect(m_button, 3, ButtonFrame());
        // The button is right-aligned inside the edit area and centred vertically.
        const int bx = edit.right() - src.width();
        const int by = edit.top() + (edit.height() - src.height()) / 2;
        p.drawImage(QPoint(bx, by), m_button, src);
    }
    p.setFont(m_font.ToQFont());
    p.setPen(ColorOf(ShownColour()));
    // The strip's width is divided by three to get one frame's width. The text stops 2 px before
    // the button: a 60-px strip leaves 20 + 2 px clear.
    const int buttonWidth = m_button.isNull() ? 0 : m_button.width() / 3;
    DrawFormattedText(p, edit.adjusted(3, 0, -buttonWidth - 2, 0), ShownText(),
                      DT_SINGLELINE | DT_VCENTER);
}

// The flag is set before the base handler, which may open the popup through showPopup.
void CMComboBox::mousePressEvent(QMouseEvent* e) {
    m_buttonDown = true;
    update();
    QComboBox::mousePressEvent(e);
}

void CMComboBox::mouseReleaseEvent(QMouseEvent* e) {
    QComboBox::mouseReleaseEvent(e);
}

void CMComboBox::showPopup() {
    m_buttonDown = true;
    update();
    QComboBox::showPopup();
}

// The flag is cleared before calling the base class, so the repaint shows the normal or disabled
// frame.
void CMComboBox::hidePopup() {
    m_buttonDown = false;
    update();
    QComboBox::hidePopup();
}
