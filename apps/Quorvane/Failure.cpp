#include "Failure.h"

#include "CommandLine.h"

#include <OrderlyStop.h>

#include <QString>

#include <cstdio>
#include <iostream>

void Report(const QString& message)
{
    // A file name in the message is shown with the bytes it was given as.
    std::fprintf(stderr, "Quorvane: %s\n", ArgumentBytes(message).constData());
}

void Fail(const QString& message)
{
    std::cout.flush();
    Report(message);
    StopWithoutReport();
}

QString CannotSave(const QString& outFile, const QString& reason)
{
    // Both at once: a "%1" inside the file name must stay as it is.
    return QString("cannot save \"%1\": %2").arg(outFile, reason);
}

void FailSave(const QString& outFile, const QString& reason)
{
    Fail(CannotSave(outFile, reason));
}
