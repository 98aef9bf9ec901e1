// Tavagent: the KOVAL video manager.
#include <QApplication>

#include "app/Log.h"
#include "app/Settings.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Log("Tavagent %s started", qUtf8Printable(Settings::ProgramVersion()));
    return 0;
}
