#pragma once
// The skinned message box: a caption, a message and one of five button sets.
#include <QList>
#include <functional>

#include "ui/CMsgBaseDlg.h"

class CMButton;
class CMStatic;

class CMsgDlg : public CMsgBaseDlg {
    Q_OBJECT
public:
    // Results: OK, yes (first button), no (second button), cancelled.
    enum Result { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
    // Button identifiers.
    enum { IdOk = 116, IdFirst = 119, IdSecond = 120 };

    CMsgDlg(QWidget* parent, const QString& caption, const QString& message, int type,
            const QString& extra = {});

    int Type() const { return m_type; }
    QString Extra() const { return m_extra; }
    CMStatic* HeaderControl() const { return m_header; }
    CMStatic* MessageControl() const { return m_message; }
    const QList<CMButton*>& Buttons() const { return m_buttons; }
    CMButton* Button(int id) const;

    // Type 2 runs this once the dialog is set up (the update installation starts
    // with the dialog and ends it itself).
    void SetStart(std::function<void(CMsgDlg*)> start) { m_start = std::move(start); }

protected:
    void keyPressEvent(QKeyEvent*) override;
    void showEvent(QShowEvent*) override;

public:
    void reject() override;

private:
    CMButton* AddButton(const QString& text, int id, const QRect& rect, const QString& image);

    QString m_caption, m_messageText, m_extra;
    int m_type;
    CMStatic* m_header = nullptr;
    CMStatic* m_message = nullptr;
    QList<CMButton*> m_buttons;
    bool m_showHeader = true, m_showMessage = true;
    std::function<void(CMsgDlg*)> m_start;
    bool m_started = false;
};
