#pragma once
// The main window without a display: logs what it would show and answers every
// question with Yes, so show, hide and quit keep working in tray-less runs.
#include <QStringList>

#include "ui/core/IMainWindowView.h"

class HeadlessView : public IMainWindowView {
public:
    void ShowWindow(bool adult, bool keepPlayer) override;
    void HideWindow() override;
    void PausePlayer() override {}
    void ClosePages() override {}
    void ShowBalloon(const QString& title, const QString& text) override;
    void RedrawRow(const QString&) override {}
    void AddRow(const QString&) override {}
    void UpdateTotals() override {}
    void SetConnected(bool connected) override;
    bool IsDialogOpen() const override { return false; }
    bool Confirm(const QString& caption, const QString& text) override;
    QPoint CursorPosition() const override { return {}; }

    bool Visible() const { return m_visible; }

private:
    bool m_visible = false;
};
