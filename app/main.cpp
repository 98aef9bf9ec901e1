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
    // Started by the automation system, the program keeps running without a
    // window until the quit request arrives.
    if (theApp.InitInstance() && theApp.StartedByAutomation() && !services.BusLost()) app.exec();
    return theApp.ExitInstance();
}
