#pragma once
// Registration of the automation server: the D-Bus activation file that starts
// the program with "-Embedding", and the class entries under the classes root.
#include <QString>

extern const char* const kAutomationService;  // "KOVAL.CoExpose"
extern const char* const kClassId;            // the automation class identifier
extern const char* const kTypeLibId;          // the type library identifier
extern const char* const kInstanceMutexName;  // the single-instance identifier text

// The activation file for the automation name in the user's D-Bus service folder.
QString ActivationFile();
// The interface description of the automation object for D-Bus tools.
QString InterfaceFile();

// Writes the activation file (Exec=<program> -Embedding) and the class and
// application entries. False when something could not be written.
bool RegisterServer(const QString& programPath);
// Removes what RegisterServer wrote.
bool UnregisterServer();
