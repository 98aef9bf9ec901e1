// Tavagent: the KOVAL video manager.
#include <QApplication>
#include <clocale>

#include "app/CMyApp.h"
#include "app/TavagentServices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    app.setQuitOnLastWindowClosed(false);

    TavagentServices services;
    CMyApp theApp(services, app.arguments().mid(1), app.applicationFilePath());
    // Start-up runs the main loop until the quit request, also when the automation
    // system started the program without a window.
    theApp.InitInstance();
    return theApp.ExitInstance();
}
