#pragma once
// What the library model shows through the main window: the window itself, the
// notification-area balloons, the rows of the library and the quit question. The
// widget window implements it; HeadlessView stands in without a display.
#include <QPoint>
#include <QString>

class IMainWindowView {
public:
    virtual ~IMainWindowView() = default;

    // Shows the window on My Videos (adult off) or the adult tab, brought forward.
    virtual void ShowWindow(bool adult, bool keepPlayer) = 0;
    virtual void HideWindow() = 0;
    // Pauses playback when a player page exists.
    virtual void PausePlayer() = 0;
    // Destroys the player and transfer pages, if any.
    virtual void ClosePages() = 0;
    // A balloon from the notification-area icon (information icon).
    virtual void ShowBalloon(const QString& title, const QString& text) = 0;
    // The row of a film must be drawn again.
    virtual void RedrawRow(const QString& vti_id) = 0;
    // A film was added to the library.
    virtual void AddRow(const QString& vti_id) = 0;
    // My Videos' totals (count and size) changed.
    virtual void UpdateTotals() = 0;
    // The connection state changed (online indicator, catalogue button, help link).
    virtual void SetConnected(bool connected) = 0;
    // True while a message dialog is open.
    virtual bool IsDialogOpen() const = 0;
    // A Yes/No question; true for Yes.
    virtual bool Confirm(const QString& caption, const QString& text) = 0;
    // Where the mouse pointer is now (for the status balloon).
    virtual QPoint CursorPosition() const = 0;
};
