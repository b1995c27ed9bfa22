// MVCImage: the off-screen buffer and the smooth-shaded rendering of the offsets.
#include "MVCImage.h"

#include "MVCImageRender.h"
#include "StopSites.h"

#include <GL/gl.h>
#include <GL/glu.h>

std::unique_ptr<offscreen::QGLPixelBuffer> mvcrender::CreateBuffer(int width, int height)
{
    offscreen::QGLFormat format;
    format.setSampleBuffers(true);
    format.setSamples(4);
    std::unique_ptr<offscreen::QGLPixelBuffer> buffer(new offscreen::QGLPixelBuffer(width, height, format, nullptr));
    if (!buffer->isValid() || !buffer->makeCurrent())
        return buffer;
    // The software renderer compiles its code for a kind of drawing when it is
    // first used: draw one smooth-shaded triangle as the stitch draws them and
    // resolve it, then clear the buffer to the state it was created in.
    glShadeModel(GL_SMOOTH);
    glBegin(GL_TRIANGLES);
    glColor3d(0.5, 0.5, 0.5);
    glVertex2d(-1.0, -1.0);
    glColor3d(0.25, 0.5, 0.75);
    glVertex2d(1.0, -1.0);
    glColor3d(0.75, 0.5, 0.25);
    glVertex2d(-1.0, 1.0);
    glEnd();
    buffer->toImage();
    buffer->makeCurrent();
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    buffer->doneCurrent();
    return buffer;
}

void mvcrender::SetUpBuffer(MVCImage& image, std::unique_ptr<offscreen::QGLPixelBuffer> buffer)
{
    const int W = image.m_SourceImage.width();
    const int H = image.m_SourceImage.height();
    delete image.m_PixelBuffer;
    image.m_PixelBuffer = buffer.release();
    // Rendering into a buffer that does not exist would hand back garbage.
    if (!image.m_PixelBuffer->isValid() || !image.m_PixelBuffer->makeCurrent()) {
        stopsites::StopWithLine(stopsites::kNoPixelBuffer, W, H, image.m_PixelBuffer->errorString());
    }

    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);

    // Vertex (x, y) in the tile's pixels (y down) lands at window position
    // (x, H - y): the tile's top row is the buffer's top row.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glViewport(0, 0, W, H);
    gluOrtho2D(0.0, static_cast<double>(W), 0.0, static_cast<double>(H));
    glScalef(1.0f, -1.0f, 1.0f);
    glTranslatef(0.0f, static_cast<float>(-H), 0.0f);
    glMatrixMode(GL_MODELVIEW);
}

mvcrender::BufferInBackground::BufferInBackground(int width, int height)
    : m_Thread([this, width, height] { m_Buffer = CreateBuffer(width, height); }, 0)
{
}

std::unique_ptr<offscreen::QGLPixelBuffer> mvcrender::BufferInBackground::Take()
{
    m_Thread.Join();
    return std::move(m_Buffer);
}

void MVCImage::InitializeBuffer()
{
    mvcrender::SetUpBuffer(*this, mvcrender::CreateBuffer(m_SourceImage.width(), m_SourceImage.height()));
}

QImage MVCImage::RenderMeshMVCInterpolant()
{
    m_PixelBuffer->makeCurrent();
    // Blocks of triangles, each handed on at once: the software renderer then
    // holds one block's worth of binned triangles instead of the whole mesh's
    // (about 25 MB less at the full size). Without depth test or blending the
    // pixels are the same as from one block.
    constexpr size_t kBlock = 8192;
    glBegin(GL_TRIANGLES);
    const size_t numTriangles = m_Triangles.size() / 3;
    for (size_t t = 0; t < numTriangles; ++t) {
        if (t > 0 && t % kBlock == 0) {
            glEnd();
            glFlush();
            glBegin(GL_TRIANGLES);
        }
        for (size_t c = 0; c < 3; ++c) {
            const MVCMeshVertex& v = m_MeshVertices[static_cast<size_t>(m_Triangles[3 * t + c])];
            glColor3d(v.m_OffsetR / 510 + 0.5, v.m_OffsetG / 510 + 0.5, v.m_OffsetB / 510 + 0.5);
            glVertex2d(v.m_X, v.m_Y);
        }
    }
    glEnd();
    QImage image = m_PixelBuffer->toImage();
    if (image.isNull()) {
        stopsites::StopWithLine(stopsites::kNoMemoryToReadBack, m_PixelBuffer->width(), m_PixelBuffer->height());
    }
    return image;
}
