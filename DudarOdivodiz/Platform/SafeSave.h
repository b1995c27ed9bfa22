#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

// Saving a file under exactly the name given (its bytes, whatever their
// encoding) so that it is always whole: a regular file (or the regular file a
// symbolic link leads to) is written through a temporary file beside it that is
// renamed into place; a FIFO or a character device is written through; any other
// node is refused and left alone.
namespace safesave {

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
    // and opens it; `sync` asks for the data on disk before the rename. False,
    // with the reason in `*error`, when the path cannot be written; nothing is
    // then created or changed.
    bool open(const QByteArray& path, bool sync, QString* error);

    // The device to write into; valid between a successful open() and the end.
    QIODevice& device();

    // The reason of the first write the system refused; empty when none was.
    QString failure() const;

    // Writes out what is buffered, then (for a regular file) syncs, closes and
    // renames the temporary file over the target. False with the reason when any
    // step or an earlier write failed; the temporary file is then removed and an
    // existing file keeps its bytes.
    bool commit(QString* error);

    // Drops what was written: the temporary file is removed.
    void cancel();

private:
    void closeFd();

    int m_Fd = -1;
    bool m_Sync = false;
    QByteArray m_Temporary;  // empty when writing through a node
    QByteArray m_Target;
    std::unique_ptr<FdDevice> m_Device;
};

}  // namespace safesave
