#pragma once
// Runs a program to its end, bounded in time, and keeps its exit code and output.
//
// The child is started with fork and exec, not QProcess: QProcess starts children
// with vfork semantics (the child borrows the parent's memory until it execs),
// which corrupts what ThreadSanitizer records about the test process.
#include <QString>
#include <QStringList>

struct ProgramRun {
    int code = -1;  // -1: did not end in time, crashed or could not be started
    QString out, err;
};

// `program` is a path or a name looked up in PATH. Standard input is empty.
ProgramRun RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000);
