#pragma once

#include <OrderlyStop.h>

#include <QByteArray>
#include <QSize>
#include <QString>

#include <string>

// Where main stops the process on a wrong command line, with the report users and
// their scripts know it by (the numbers name the checks, not lines of this source).
namespace stops {
inline constexpr StopSite kTooFewArguments = {"argc>=6", "main", "Quorvane", 20};
inline constexpr StopSite kUnreadableTexture = {"tileableImage.width()>0 && tileableImage.height()>0", "main",
                                                "Quorvane", 25};
inline constexpr StopSite kTileArguments = {"argc==9", "main", "Quorvane", 41};
inline constexpr StopSite kStitchArguments = {"argc==6", "main", "Quorvane", 114};
inline constexpr StopSite kUnknownCommand = {"false", "main", "Quorvane", 120};
}  // namespace stops

// The command line, argument by argument:
//   Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize
//   ToroidalStitch textureFile outFile newWidth newHeight
// An argument as text that keeps its bytes: the locale's decoding where it gives
// the bytes back, else UTF-8 with every byte that is no part of a character held
// as U+DC80 + (byte - 0x80), so that a file name that is not text still names
// its file.
QString DecodeArgument(const char* bytes);

// The bytes of text that DecodeArgument made, file names and reports about them
// alike; other text in the locale's encoding.
QByteArray ArgumentBytes(const QString& text);

struct Command {
    std::string word;     // argument 1, compared exactly
    QString textureFile;  // argument 2, after the data-folder rule (as DecodeArgument reads it)
    QString outFile;      // argument 3, unchanged (as DecodeArgument reads it)
    // Arguments 4 and 5 as atof reads them, in pixels once ResolveFractions has run.
    double newWidth = 0;
    double newHeight = 0;
    // Arguments 6 to 8, read only when all eight arguments of Tile are there.
    int numXTiles = 0;
    int numYTiles = 0;
    int boundarySize = 0;
};

// The two usage lines on standard output.
void PrintUsage(const char* programName);

// Reads arguments 1 to 5, and 6 to 8 when argc is 9. Needs argc >= 6; prints nothing.
Command ReadCommandLine(int argc, char** argv);

// A newWidth or newHeight of at most 1 becomes that fraction of the loaded width
// or height; a value that is no number compares neither way and stays.
void ResolveFractions(Command& command, QSize loaded);
