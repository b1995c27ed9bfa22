#include "CommandLine.h"

#include <QFile>
#include <QtGlobal>

#include <climits>
#include <cstdlib>
#include <iostream>

namespace {

// Whole number as atoi reads it, but saturated at the int range instead of
// undefined beyond it.
int ReadWholeNumber(const char* text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(qBound<long long>(INT_MIN, value, INT_MAX));
}

}  // namespace

void PrintUsage(const char* programName)
{
    std::cout << "Usage: " << programName
              << " Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize" << std::endl;
    std::cout << "\tor " << programName << " ToroidalStitch textureFile outFile newWidth newHeight" << std::endl;
}

Command ReadCommandLine(int argc, char** argv)
{
    Command command;
    command.word = argv[1];

    // A leading dash names a file in the data folder beside the working directory.
    command.textureFile = QFile::decodeName(argv[2]);
    if (command.textureFile.startsWith("-"))
        command.textureFile = "../../../data/" + command.textureFile.mid(1);

    command.outFile = QFile::decodeName(argv[3]);
    command.newWidth = std::strtod(argv[4], nullptr);
    command.newHeight = std::strtod(argv[5], nullptr);
    if (argc == 9) {
        command.numXTiles = ReadWholeNumber(argv[6]);
        command.numYTiles = ReadWholeNumber(argv[7]);
        command.boundarySize = ReadWholeNumber(argv[8]);
    }
    return command;
}

void ResolveFractions(Command& command, QSize loaded)
{
    if (command.newWidth <= 1.0)
        command.newWidth *= loaded.width();
    if (command.newHeight <= 1.0)
        command.newHeight *= loaded.height();
}
