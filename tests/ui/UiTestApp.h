#pragma once
// The widget application the user-interface tests run in (offscreen), made once,
// with the interface language set as at start-up.
#include <QApplication>

#include "app/base/Language.h"

inline QApplication& UiApp() {
    static int argc = 1;
    static char arg0[] = "ui_tests";
    static char* argv[] = {arg0, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM",
                qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
        auto* a = new QApplication(argc, argv);
        ApplyLanguageSetting(QString());
        return a;
    }();
    return *app;
}
