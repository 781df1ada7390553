#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the built console tool: exit status (-1 when it crashed or hung) and its output.
struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

inline CliResult runCli(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral(VELUNAR_CLI), args);
    process.closeWriteChannel();
    CliResult result;
    if (!process.waitForFinished(120000)) return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
