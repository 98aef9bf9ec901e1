#pragma once
// The common look of the message dialogs (gradient, rounded border) and the
// process-wide count of open message dialogs that quitting consults.
#include <QDialog>

class CMsgBaseDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 318;
    static constexpr int kHeight = 128;

    explicit CMsgBaseDlg(QWidget* parent = nullptr);
    ~CMsgBaseDlg() override;

    // Message dialogs constructed and not yet destroyed, in this process.
    static int OpenCount();

    // Escape and closing end the dialog with the cancel code 2.
    void reject() override;

protected:
    void paintEvent(QPaintEvent*) override;
};
