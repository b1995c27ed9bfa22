/*
 * Turns the raw command line into a Command, and converts arguments between bytes and QString so
 * that a file name that is not valid text still names its file. DecodeArgument keeps the locale's
 * decoding only when encoding it gives the same bytes back. Otherwise DecodeHoldingBytes decodes
 * UTF-8 and stores each undecodable byte as a lone U+DC00 + byte. ArgumentBytes reverses this:
 * IsHeldByte finds those lone units, and the text between them goes back as UTF-8. ReadCommandLine
 * indexes argv up to 5, so the caller must check argc >= 6 first.
 */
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
    // For example, "99999999999" clamps to 2147483647.
    return static_cast<int>(qBound<long long>(INT_MIN, value, INT_MAX));
}

// Whether text[i] holds a byte that DecodeArgument could not decode.
bool IsHeldByte(const QString& text, int i)
{
    const ushort u = text[i].unicode();
    // A low surrogate right after a high one belongs to a real pair, so it is not a held byte.
    return u >= 0xDC80 && u <= 0xDCFF && !(i > 0 && text[i - 1].isHighSurrogate());
}

// UTF-8 as far as it is valid; each byte of an invalid sequence held on its own.
QString DecodeHoldingBytes(const QByteArray& bytes)
{
    QString text;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int i = 0; i < n;) {
        const unsigned lead = p[i];
        int length = 0;
        unsigned code = 0, least = 0;
        if (lead < 0x80)
            length = 1, code = lead;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, code = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, code = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, code = lead & 0x07, least = 0x10000;
        // A lead byte of 0x80 to 0xBF or 0xF8 to 0xFF gets length 0 and is invalid; so is a
        // sequence cut off by the end of the bytes.
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (p[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no characters.
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            // Only the lead byte is consumed, so the bytes after it are tried again. For example,
            // C3 28 becomes U+DCC3 then '('.
            text += QChar(ushort(0xDC00 + lead));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(ushort(code));
        }
        i += length;
    }
    return text;
}

}  // namespace

QString DecodeArgument(const char* bytes)
{
    const QByteArray given(bytes);
    const QString text = QFile::decodeName(given);
    // Compares the round trip; any byte the locale's codec would lose sends the whole argument
    // through the holding decoder.
    return QFile::encodeName(text) == given ? text : DecodeHoldingBytes(given);
}

QByteArray ArgumentBytes(const QString& text)
{
    bool holds = false;
    for (int i = 0; i < text.size() && !holds; ++i)
        holds = IsHeldByte(text, i);
    if (!holds)
        return QFile::encodeName(text);
    QByteArray bytes;
    int start = 0;
    // Running to i == size flushes the last stretch of ordinary text. Each held byte ends a
    // stretch and is written back as its own byte, so U+DCC3 gives 0xC3.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsHeldByte(text, i))
            continue;
        bytes += text.mid(start, i - start).toUtf8();
        if (i < text.size())
            bytes += char(text[i].unicode() - 0xDC00);
        start = i + 1;
    }
    return bytes;
}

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
    command.textureFile = DecodeArgument(argv[2]);
    // For example, "-brick.png" becomes "../../../data/brick.png".
    if (command.textureFile.startsWith("-"))
        command.textureFile = "../../../data/" + command.textureFile.mid(1);

    command.outFile = DecodeArgument(argv[3]);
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
    // For example, 0.5 with a loaded width of 640 gives 320, and 1.0 keeps 640.
    if (command.newWidth <= 1.0)
        command.newWidth *= loaded.width();
    if (command.newHeight <= 1.0)
        command.newHeight *= loaded.height();
}
