#pragma once

class QImage;
class QIODevice;
class QString;

// A PNG writer that deflates on all processors. It writes 8-bit RGB for
// Format_RGB32 and 8-bit RGBA for Format_ARGB32 and Format_ARGB32_Premultiplied
// (un-premultiplied), with the same metadata chunks as Qt's own writer; every
// other image goes to Qt's writer unchanged. The file's bytes do not depend on
// the number of threads.
namespace pngwrite {

// True when `image` is encoded here rather than handed to Qt's writer: one of the
// three formats above.
bool EncodesItself(const QImage& image);

// Writes `image` as PNG to the open `device`. On failure returns false and, when
// `error` is given, sets it to the reason (the device's error string for a failed
// write). `threads` is the most threads to use; 0 means one per processor the
// process may run on.
bool Write(const QImage& image, QIODevice& device, QString* error = nullptr, int threads = 0);

// Writes `image` as PNG to the file at `path` as safesave::Save does (a regular
// file through a temporary one put in its place once complete, so that it is
// always whole; no sync), replacing what is there.
bool Write(const QImage& image, const QString& path, QString* error = nullptr, int threads = 0);

}  // namespace pngwrite
