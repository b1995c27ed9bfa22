#pragma once

class QImage;
class QString;

// Loads the texture in `textureFile` (a name as DecodeArgument gives it), the
// format detected by the image class, with 32-bit pixels (ARGB32 when it has an
// alpha channel, else RGB32). The image is null when the file cannot be read, and
// also when not all of its pixels could be decoded: a file cut short or damaged
// within is no texture, whatever part of it the reader made out. Where the
// image's memory could not be had, the run ends with the line
// cannot read "<textureFile>": not enough memory
QImage LoadTexture(const QString& textureFile);
