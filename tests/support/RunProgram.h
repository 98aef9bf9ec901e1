#pragma once
// Runs a program to its end, bounded in time, and keeps its exit code and output.
#include <QProcess>
#include <QString>
#include <QStringList>

struct ProgramRun {
    int code = -1;  // -1: did not end in time, or crashed
    QString out, err;
};

inline ProgramRun RunProgram(const QString& program, const QStringList& args,
                             int timeoutMs = 60000) {
    QProcess p;
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
