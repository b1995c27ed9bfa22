#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

// Saving a file under exactly the name given (its bytes, whatever their
// encoding) so that it is always whole: a regular file (or the regular file a
// symbolic link leads to) is written into a temporary file without a name in its
// folder, which is linked in and renamed into place once complete (a file system
// without such files gets a named temporary file beside it instead); a FIFO or a
// character device, as the kernel resolves the name, is written through; any other
// node is refused and left alone.
namespace safesave {

// Removes every temporary name that a save of this process has on disk at this
// moment, and keeps later saves from making new ones. Async-signal-safe: meant for
// the handler of a signal that ends the process right after (a program installs
// that handler itself; the library installs none). Names are recorded for up to
// 16 saves at once.
void RemoveTemporaryNames() noexcept;

// A write-only device over a file descriptor with a write buffer of its own. The
// first write the system refuses is remembered with its reason; every later
// write fails too.
class FdDevice : public QIODevice {
public:
    // Takes `fd` (opened for writing) but does not close it. `seekable` is false
    // for a FIFO or a device.
    FdDevice(int fd, bool seekable);
    ~FdDevice() override;

    // Sequential unless the descriptor names a regular file.
    bool isSequential() const override { return !m_Seekable; }
    // Writes out the buffer first, then moves the file position.
    bool seek(qint64 pos) override;

    // Writes out the buffer; false when the system refused a write.
    bool flushBuffer();
    // Whether a write has failed, and the system's reason for it.
    bool failed() const { return !m_Failure.isEmpty(); }
    const QString& failure() const { return m_Failure; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool writeAll(const char* data, qint64 size);

    int m_Fd;
    bool m_Seekable;
    QByteArray m_Buffer;
    QString m_Failure;
};

// One save of one path: open(), write into device(), then commit() or cancel().
// A save that is neither committed nor cancelled is cancelled when it goes.
class Save {
public:
    Save() = default;
    ~Save();
    Save(const Save&) = delete;
    Save& operator=(const Save&) = delete;

    // Decides from the node at `path` (the bytes as given) where the image goes
    // and opens it; `sync` asks for the data on disk before it takes its place. An
    // existing file its user may not write is refused, as opening it would be.
    // False, with the reason in `*error`, when the path cannot be written; nothing
    // is then created or changed.
    bool open(const QByteArray& path, bool sync, QString* error);

    // The device to write into; valid between a successful open() and the end.
    QIODevice& device();

    // The reason of the first write the system refused; empty when none was.
    QString failure() const;

    // Writes out what is buffered, then (for a regular file) gives the new file the
    // replaced one's owner, group and mode (without the set-id bits where the owner
    // cannot be kept), syncs it and puts it in the target's place. False with the
    // reason when any step or an earlier write failed; the temporary file is then
    // gone and an existing file keeps its bytes.
    bool commit(QString* error);

    // Drops what was written: the temporary file is removed.
    void cancel();

private:
    bool openFile(const QByteArray& target, QString* error);
    void takeOwnerAndMode();
    bool linkIn(QString* error);
    bool replaceTarget(QString* error);
    void forgetTemporary();
    void closeFd();

    int m_Fd = -1;
    int m_Folder = -1;  // the target's folder, when a regular file is written
    bool m_Sync = false;
    bool m_Replaces = false;  // an existing file is replaced
    unsigned m_OldUid = 0, m_OldGid = 0, m_OldMode = 0;
    QByteArray m_Name;       // the target's name in its folder
    QByteArray m_Temporary;  // a temporary name in the folder while it is on disk
    int m_Slot = -1;         // where that name is recorded for RemoveTemporaryNames
    std::unique_ptr<FdDevice> m_Device;
};

}  // namespace safesave
