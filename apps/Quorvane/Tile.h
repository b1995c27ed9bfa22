#pragma once

class QImage;
struct Command;

// The Tile command, after its parameter line: cuts the tile out of a second,
// larger scaling of `tileableImage` into `scaledImage` (the first scaling: only
// its size counts, every pixel is overwritten), cross-fades it and returns it
// repeated numXTiles x numYTiles times. Ends the run when that cannot be built.
QImage RunTile(const Command& command, const QImage& tileableImage, QImage& scaledImage);
