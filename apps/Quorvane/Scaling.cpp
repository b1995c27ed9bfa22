#include "Scaling.h"

#include "Failure.h"

#include <QString>

#include <sys/sysinfo.h>

#include <climits>
#include <cmath>

namespace {

// A size in pixels truncated toward zero; values that are no number, infinite or
// outside the int range cannot name an image size.
int TruncatedSize(double value, const char* what)
{
    if (!(std::trunc(value) >= static_cast<double>(INT_MIN) && std::trunc(value) <= static_cast<double>(INT_MAX)))
        Fail(QString("invalid %1 %2: not a finite number within the int range").arg(what).arg(value));
    return static_cast<int>(value);
}

[[noreturn]] void FailScaling(int width, int height)
{
    Fail(QString("cannot scale the texture to %1 x %2 pixels: not enough memory").arg(width).arg(height));
}

// The image class builds its scaling tables before it allocates the result,
// which for a size no image can have takes many gigabytes and a minute before it
// gives up: refuse such a size at once.
void RefuseFitBeyondMemory(const QImage& image, int width, int height)
{
    const QSize fitted = image.size().scaled(width, height, Qt::KeepAspectRatio);
    if (fitted.width() > 0 && fitted.height() > 0 && NewImage(fitted, image.format()).isNull())
        FailScaling(fitted.width(), fitted.height());
}

// A null result for a positive target is a failed allocation, not an empty image.
QImage RefuseNullResult(QImage scaled, int width, int height)
{
    if (scaled.isNull() && width > 0 && height > 0)
        FailScaling(width, height);
    return scaled;
}

}  // namespace

QImage NewImage(QSize size, QImage::Format format)
{
    if (size.isEmpty())
        return QImage();
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        const double memory = (double(info.totalram) + double(info.totalswap)) * info.mem_unit;
        const double rowBytes = std::ceil(double(size.width()) * QImage::toPixelFormat(format).bitsPerPixel() / 32) * 4;
        if (rowBytes * size.height() > memory)
            return QImage();
    }
    return QImage(size, format);
}

QSize TargetSize(double width, double height, const char* widthName, const char* heightName)
{
    // Height first: the order in which these reports have always come.
    const int h = TruncatedSize(height, heightName);
    const int w = TruncatedSize(width, widthName);
    return QSize(w, h);
}

QSize ScaledSize(QSize source, int width, int height)
{
    if (source.isEmpty() || width <= 0 || height <= 0)
        return QSize(0, 0);
    // A fit that truncates to no pixels on one axis keeps one.
    const QSize fitted = source.scaled(width, height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (fitted == source)
        return source;  // the image itself comes back
    // The image class transforms by the factors fitted / source and sizes the
    // result as each factor times the source extent, rounded up unless within
    // 1/10000 of a whole number; for int extents that is the fitted size again.
    const double sx = double(fitted.width()) / source.width();
    const double sy = double(fitted.height()) / source.height();
    return QSize(int(sx * source.width() + 0.9999), int(sy * source.height() + 0.9999));
}

QImage ScaledTo(const QImage& image, int width, int height)
{
    RefuseFitBeyondMemory(image, width, height);
    return RefuseNullResult(image.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation), width, height);
}

QImage ScaledCanvas(const QImage& image, int width, int height)
{
    RefuseFitBeyondMemory(image, width, height);
    const QSize size = ScaledSize(image.size(), width, height);
    return RefuseNullResult(size.isEmpty() ? QImage() : NewImage(size, image.format()), width, height);
}
