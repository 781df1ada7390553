#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// One run of the built console tool: exit status (-1 when it crashed or hung) and its output.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// The outcome of a process that has finished (or not, within the time).
inline CliResult finishedRun(QProcess& process, int milliseconds = 120000)
{
    process.closeWriteChannel();
    CliResult result;
    if (!process.waitForFinished(milliseconds)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// childSetUp, when given, runs in the child between fork and exec (resource limits, signals).
inline CliResult runCli(const QStringList& args, std::function<void()> childSetUp = {})
{
    QProcess process;
    if (childSetUp) process.setChildProcessModifier(childSetUp);
    process.start(QStringLiteral(VELUNAR_CLI), args);
    return finishedRun(process);
}
