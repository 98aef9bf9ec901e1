/*
 * Builds a message box whose buttons, header and message depend on a type from 0 to 4, and ends it
 * with a result code. AddButton ties each button to IDOK, IDYES or IDNO, and keys and closing map
 * to results by type. Type 2 has no header or buttons. Instead it runs the start callback once, on
 * first show; Escape and reject do nothing for it.
 */
#include "ui/CMsgDlg.h"

#include <QKeyEvent>

#include "ui/CMButton.h"
#include "ui/CMStatic.h"
#include "ui/strings/StringTable.h"

namespace {
// Rectangles given as (left, top)-(right, bottom).
QRect Ltrb(int l, int t, int r, int b) {
    // Converts exclusive right and bottom edges to QRect's inclusive corners: Ltrb(240, 93, 300,
    // 113) is 60 by 20 at (240, 93).
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}
}  // namespace

CMsgDlg::CMsgDlg(QWidget* parent, const QString& caption, const QString& message, int type,
                 const QString& extra)
    : CMsgBaseDlg(parent),
      m_caption(caption),
      m_messageText(message),
      m_extra(extra),
      m_type(type) {
    const QString bbk = QStringLiteral("skin\\button_bbk.bmp");
    QRect headerRect = Ltrb(10, 23, 305, 43);
    switch (type) {
        case 0:
            // Type 0: a single OK button.
            AddButton(UiString(172), IdOk, Ltrb(240, 93, 300, 113), bbk);
            break;
        case 1:
            // Types 1 and 4: a first button giving yes and a second giving no, with different
            // texts and places.
            AddButton(UiString(170), IdFirst, Ltrb(200, 93, 240, 113), bbk);
            AddButton(UiString(171), IdSecond, Ltrb(260, 93, 304, 113), bbk);
            break;
        case 2:
            // Type 2 shows only the message.
            m_showHeader = false;
            break;
        case 3:
            AddButton(UiString(173), IdFirst, Ltrb(100, 68, 304, 88),
                      QStringLiteral("skin\\button_yellow.bmp"));
            AddButton(UiString(174), IdSecond, Ltrb(240, 93, 304, 113), bbk);
            // Type 3: a wide first button above the second, and a taller header that takes the
            // message's place.
            headerRect = Ltrb(10, 23, 305, 60);
            m_showMessage = false;
            break;
        case 4:
            AddButton(UiString(197), IdFirst, Ltrb(160, 93, 220, 113), bbk);
            AddButton(UiString(198), IdSecond, Ltrb(240, 93, 304, 113), bbk);
            break;
        // Any other type gets a header and a message with no buttons.
        default:
            break;
    }
    if (m_showHeader) {
        m_header = new CMStatic(this);
        m_header->setGeometry(headerRect);
        m_header->SetType(CMStatic::Text, 0x48810, 5);
        m_header->SetLogFont(CMLogFont{-13, 700, false, 5, QStringLiteral("MS Shell Dlg")});
        m_header->SetTextColour(0xFFFFFF);
        m_header->SetWindowText(caption);
    }
    if (m_showMessage) {
        m_message = new CMStatic(this);
        m_message->setGeometry(Ltrb(5, 46, 310, 90));
        m_message->SetType(CMStatic::Text, 0x48811, 5);
        m_message->SetLogFont(CMLogFont{-11, 700, false, 5, QStringLiteral("MS Shell Dlg")});
        m_message->SetTextColour(0xFFFFFF);
        m_message->SetWindowText(message);
    }
    // Focus goes to the first button added; in type 1, Enter treats that as yes.
    if (!m_buttons.isEmpty()) m_buttons.front()->setFocus();
}

CMButton* CMsgDlg::AddButton(const QString& text, int id, const QRect& rect, const QString& image) {
    auto* b = new CMButton(text, rect, this);
    b->Skin(true, image, 0xFFFFFF, 16448250, 15790320);
    // The id is stored as a property so Button can find it later.
    b->setProperty("controlId", id);
    // Only three results: IdOk gives IDOK, IdFirst gives IDYES, anything else gives IDNO.
    const int result = id == IdOk ? IDOK : (id == IdFirst ? IDYES : IDNO);
    connect(b, &CMButton::clicked, this, [this, result] { done(result); });
    m_buttons << b;
    return b;
}

CMButton* CMsgDlg::Button(int id) const {
    for (CMButton* b : m_buttons)
        if (b->property("controlId").toInt() == id) return b;
    return nullptr;
}

void CMsgDlg::showEvent(QShowEvent* e) {
    CMsgBaseDlg::showEvent(e);
    // Reapplies focus if showing left nothing focused.
    if (!m_buttons.isEmpty() && !focusWidget()) m_buttons.front()->setFocus();
    // m_started limits the callback to the first show, even if the dialog is hidden and shown
    // again.
    if (m_type == 2 && m_start && !m_started) {
        m_started = true;
        m_start(this);
    }
}

void CMsgDlg::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter gives OK for type 0, and for type 1 gives yes only when the first button has
            // focus. Other types swallow Enter.
            if (m_type == 0)
                done(IDOK);
            else if (m_type == 1)
                done(focusWidget() == Button(IdFirst) ? IDYES : IDNO);
            e->accept();
            return;
        case Qt::Key_Escape:
            // Escape is consumed in every case, so type 2 cannot be cancelled from the keyboard.
            if (m_type != 2) done(IDCANCEL);
            e->accept();
            return;
        default:
            CMsgBaseDlg::keyPressEvent(e);
    }
}

void CMsgDlg::reject() {
    // Type 2 ignores close requests.
    if (m_type != 2) done(IDCANCEL);
}
