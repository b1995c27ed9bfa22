#include "MVCImage.h"

#include "OffscreenBuffer.h"

MVCMeshVertex::MVCMeshVertex(double x, double y) : m_X(x), m_Y(y), m_OffsetR(0.0), m_OffsetG(0.0), m_OffsetB(0.0)
{
}

MVCImage::MVCImage() : m_GridResolution(250), m_BoundaryResolution(250), m_PixelBuffer(nullptr)
{
}

MVCImage::~MVCImage()
{
    // The members go in reverse declaration order after this.
    delete m_PixelBuffer;
}
