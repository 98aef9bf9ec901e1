/*
 * Logs the actions a displayed main window would perform: visibility, balloons and connection
 * changes go to the log, and every confirmation is answered yes once its caption is logged.
 */
#include "ui/core/HeadlessView.h"

#include "app/base/Log.h"

void HeadlessView::ShowWindow(bool adult, bool) {
    m_visible = true;
    Log("Main window shown%s", adult ? " (adult)" : "");
}

void HeadlessView::HideWindow() {
    // Logs only a real change, so repeated hides leave one line.
    if (m_visible) Log("Main window hidden");
    m_visible = false;
}

void HeadlessView::ShowBalloon(const QString& title, const QString& text) {
    LogLine(QStringLiteral("Balloon: ") + title + QStringLiteral(" - ") + text);
}

void HeadlessView::SetConnected(bool connected) {
    Log("Connection: %s", connected ? "online" : "offline");
}

bool HeadlessView::Confirm(const QString& caption, const QString&) {
    LogLine(QStringLiteral("Question answered yes: ") + caption);
    return true;
}
