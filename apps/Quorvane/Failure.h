#pragma once

class QString;

// Writes "Quorvane: <message>" as one line on standard error.
void Report(const QString& message);

// Reports `message` (after flushing standard output) and ends the run with the
// orderly stop's status.
[[noreturn]] void Fail(const QString& message);

// The one form of every report that outFile was not written:
// cannot save "<outFile>": <reason>
QString CannotSave(const QString& outFile, const QString& reason);

// Fails with CannotSave(outFile, reason).
[[noreturn]] void FailSave(const QString& outFile, const QString& reason);
