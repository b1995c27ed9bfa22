// Quorvane: turns a texture into a tile that repeats without visible seams.
//
//   Quorvane Tile textureFile outFile newWidth newHeight numXTiles numYTiles boundarySize
//   Quorvane ToroidalStitch textureFile outFile newWidth newHeight
//
// Every wrong command line ends in an orderly stop (OrderlyStop.h). Errors that
// the tool finds in its input or output (a size it cannot represent, an output
// that cannot be written) write one line "Quorvane: ..." on standard error and end
// with the same exit status; outFile is then neither created nor changed.

#include "CommandLine.h"
#include "Failure.h"
#include "Scaling.h"
#include "Texture.h"
#include "ThreadBudget.h"
#include "Tile.h"

#include <MVCImage.h>
#include <OffscreenBuffer.h>
#include <OrderlyStop.h>
#include <PngWriter.h>
#include <SafeSave.h>
#include <Workers.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A run stopped by SIGINT, SIGTERM or SIGHUP first removes the temporary names
// its saves have on disk, then ends as the signal would have ended it.
void StopOnSignal(int number)
{
    safesave::RemoveTemporaryNames();
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(number, &byDefault, nullptr);
    // Held while this handler runs: the signal ends the process once it returns.
    raise(number);
}

void StopCleanlyOnSignals()
{
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction stop = {};
    stop.sa_handler = StopOnSignal;
    sigemptyset(&stop.sa_mask);
    for (int number : stops)
        sigaddset(&stop.sa_mask, number);
    for (int number : stops) {
        struct sigaction old;
        // A signal ignored from the start (nohup, a background job) stays ignored.
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(number, &stop, nullptr);
    }
}

// Qt's own warnings would add lines of their own to standard error; the tool
// reports every failure it cares about itself.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        Report(message);
        StopWithoutReport();
    }
}

// Writes `image` to `outFile` as safesave::Save does: a regular file through a
// temporary file that is synced and put in its place once complete, so that a
// failed or stopped save leaves no partial file and an existing file unchanged; a
// FIFO or character device through itself. Any failure ends the run with one line
// naming the file and the reason.
void SaveOutput(const QImage& image, const QString& outFile)
{
    if (image.isNull())
        FailSave(outFile, QString("the image has no pixels (%1 x %2)").arg(image.width()).arg(image.height()));

    const QByteArray suffix = QFileInfo(outFile).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix))
        FailSave(outFile, QString("no image writer for the suffix \"%1\"").arg(QFileInfo(outFile).suffix()));

    safesave::Save save;
    QString error;
    if (!save.open(ArgumentBytes(outFile), true, &error))
        FailSave(outFile, error);
    // PNG goes through the writer that uses every processor; it hands other
    // formats to Qt's own writer.
    QImageWriter writer(&save.device(), suffix);
    const bool written = suffix == "png" ? pngwrite::Write(image, save.device(), &error) : writer.write(image);
    if (!written) {
        // A refused write names the system's reason; Qt's writers may know no other.
        if (!save.failure().isEmpty())
            error = save.failure();
        else if (suffix != "png")
            error = writer.errorString();
        save.cancel();
        FailSave(outFile, error);
    }
    // Some of Qt's writers ignore a failed write: the commit looks at the device's record.
    if (!save.commit(&error))
        FailSave(outFile, error);
}

// While a stitch runs: true, and the outFile it works for.
bool g_Stitching = false;
QString g_StitchingFor;

// The triangulation ends the process itself (status 1, its line on standard
// output: too few points, or no memory); say on standard error what was lost.
void ReportStitchEndedByTriangulation()
{
    if (g_Stitching)
        Report(CannotSave(g_StitchingFor, "the stitch ended in the triangulation"));
}

// One MVCImage serves the one stitch; it writes "Mesh.png" and "Interpolant.png",
// and outFile comes last. The stitched image goes before the object does.
void RunToroidalStitch(const QString& outFile, const QImage& scaledImage)
{
    g_StitchingFor = outFile;
    g_Stitching = true;
    std::atexit(ReportStitchEndedByTriangulation);
    MVCImage mvcImage;
    FitDrawingToAddressSpace(mvcImage, scaledImage.size());
    const QImage stitchedImage = mvcImage.StitchTileToItself(scaledImage);
    g_Stitching = false;
    SaveOutput(stitchedImage, outFile);
}

}  // namespace

int main(int argc, char** argv)
{
    StopCleanlyOnSignals();
    qInstallMessageHandler(QuietQtMessages);
    // The stitch draws one frame: the software renderer's code generator costs
    // more with its optimisation passes than it saves (same pixels, a few tens of
    // milliseconds less). A setting of the user's own stays.
    setenv("GALLIVM_PERF", "nopt", 0);

    if (argc == 1)
        PrintUsage(argv[0]);
    Require(argc >= 6, stops::kTooFewArguments);

    Command command = ReadCommandLine(argc, argv);
    // Qt's scaling threads need little stack; small stacks leave room for more.
    QThreadPool::globalInstance()->setStackSize(workers::kWorkerStackBytes);
    const ThreadBudget threads = PlanThreads(workers::AvailableProcessors(), command.word == "ToroidalStitch");
    // The stitch renders through a software driver that takes a while to load:
    // have it loaded while the texture is read and scaled, unless threads are
    // short (its own would take what the image work needs) or the address space
    // is limited (the tile's size decides whether its threads fit, and the
    // driver's load would take room that reading the texture may need).
    std::unique_ptr<workers::Background> renderer;
    if (command.word == "ToroidalStitch" && argc == 6 && !threads.Scarce() && !AddressSpaceLimited())
        renderer.reset(new workers::Background(offscreen::PrepareDisplay, 0));

    const QImage tileableImage = LoadTexture(command.textureFile);
    Require(tileableImage.width() > 0 && tileableImage.height() > 0, stops::kUnreadableTexture);

    ResolveFractions(command, tileableImage.size());
    const QSize target = TargetSize(command.newWidth, command.newHeight, "newWidth", "newHeight");

    // Tile overwrites every pixel of the first scaling with the larger one's:
    // of this scaling it needs only the size (and the same failures).
    const bool tile = command.word == "Tile";
    QImage scaledImage = tile ? ScaledCanvas(tileableImage, target.width(), target.height())
                              : ScaledTo(tileableImage, target.width(), target.height());

    if (tile) {
        Require(argc == 9, stops::kTileArguments);
        SaveOutput(RunTile(command, tileableImage, scaledImage), command.outFile);
    } else if (command.word == "ToroidalStitch") {
        Require(argc == 6, stops::kStitchArguments);
        if (renderer)
            renderer->Join();
        RunToroidalStitch(command.outFile, scaledImage);
    } else {
        OrderlyStop(stops::kUnknownCommand);
    }
    return 0;
}
