#pragma once

class QImage;
struct Command;

// The Tile command: prints its parameter line, cuts the tile from a larger scaling
// of `tileableImage` over every pixel of `scaledImage`, cross-fades it and returns
// it repeated numXTiles x numYTiles times; ends the run when that cannot be built.
QImage RunTile(const Command& command, const QImage& tileableImage, QImage& scaledImage);
