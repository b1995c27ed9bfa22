#pragma once

#include <QImage>
#include <QSize>

// The target size (width, height) truncated toward zero. A value that is no
// number, infinite or beyond the int range ends the run with a report that names
// it `widthName` or `heightName`; the height is checked first.
QSize TargetSize(double width, double height, const char* widthName, const char* heightName);

// The size QImage::scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation)
// gives a `source`-sized image that it can allocate: the aspect-ratio fit, at least
// 1 x 1; 0 x 0 (the null image) for a target without pixels or an empty source.
QSize ScaledSize(QSize source, int width, int height);

// An image of `size` in `format` with its pixels unset, or the null image when
// they cannot be had. An image larger than the machine's memory and swap together
// is refused at once: the allocator may hand out address space for it that no
// memory will ever back.
QImage NewImage(QSize size, QImage::Format format);

// `image` scaled with its aspect ratio kept and smooth filtering. A positive
// target whose result cannot be allocated ends the run ("not enough memory").
QImage ScaledTo(const QImage& image, int width, int height);

// An image of the size ScaledTo would return, in the format of `image`, that
// fails where and as ScaledTo does, but whose pixels are left unset: for a caller
// that overwrites every one of them.
QImage ScaledCanvas(const QImage& image, int width, int height);
