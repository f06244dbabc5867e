#include "engine/filedigest.h"

#include "engine/filereader.h"
#include "engine/md5.h"
#include "engine/md5lanes.h"
#include "platform/longpath.h"
#include "platform/text8.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace sifterra {

namespace {

// Digests `size` bytes from the reader's position in DigestReadSize steps. Returns kFileDone
// with the digest written, kFileNothing when stopped, or kFileCannotRead.
int DigestOpenFile(TFileReader& reader, int64_t size, uint8_t digest[16], TJobControl& control,
                   std::atomic<int64_t>* bytesDone)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[DigestReadSize]);
    TDigestContext context;
    DigestInit(context);

    const int64_t blocks = size / DigestReadSize;
    const int32_t tail = int32_t(size % DigestReadSize);
    for (int64_t i = 0; i < blocks; ++i) {
        const int32_t n = reader.Read(buffer.get(), DigestReadSize);
        // A short read means the file shrank while it was read: a digest of part of the
        // file would be a wrong digest, so it counts as a read failure.
        if (n != DigestReadSize)
            return kFileCannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        if (bytesDone)
            bytesDone->fetch_add(n, std::memory_order_relaxed);
        control.Progress(3);
        if (control.Terminated())
            return kFileNothing;
    }
    if (tail != 0) {
        const int32_t n = reader.Read(buffer.get(), tail);
        if (n != tail)
            return kFileCannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        if (bytesDone)
            bytesDone->fetch_add(n, std::memory_order_relaxed);
    }
    DigestFinal(context, digest);
    return kFileDone;
}

// Opens a stamped file and checks that it is still the file the listing saw.
// The folder of the file opened last, kept open: files of one folder are opened relative to
// it, so the system does not walk the whole path again for each of them.
class TFolderCache {
public:
    TFolderCache() = default;
    ~TFolderCache() { Close(); }
    TFolderCache(const TFolderCache&) = delete;
    TFolderCache& operator=(const TFolderCache&) = delete;

    // Opens `path` through the cache.
    TOpenResult Open(TFileReader& reader, const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return reader.OpenExisting(path);
        const QStringView folder = QStringView(path).left(slash + 1);
        if (folder != FFolder) {
            Close();
            FFolder = folder.toString();
            FFd = OpenLong(ToNativePath(FFolder), O_PATH | O_DIRECTORY);
        }
        if (FFd < 0)
            return reader.OpenExisting(path);  // says why, as for any path
        FName = ToNativePath(path.mid(slash + 1));
        return reader.OpenExisting(TFileRef{path, FFd, &FName});
    }

private:
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    QString FFolder;
    int FFd = -1;
    QByteArray FName;
};

int OpenStamped(TFileReader& reader, const QString& path, const TFileStamp& listed,
                TFolderCache* folders = nullptr)
{
    if (const int failure =
            OpenFailure(folders ? folders->Open(reader, path) : reader.OpenExisting(path)))
        return failure;
    // The open's own stat tells whether it is still the file the listing saw.
    if (reader.SizeAtOpen() != listed.Size || reader.MtimeNsAtOpen() != listed.MtimeNs)
        return kFileCannotRead;
    return kFileDone;
}

// After the last read: a file that grew or was written meanwhile gives no digest.
int CheckUnchanged(const TFileReader& reader, const TFileStamp& listed, int result)
{
    if (result == kFileDone && !StampOfFd(int(reader.HFileRes)).SameContentStamp(listed))
        return kFileCannotRead;
    return result;
}

}  // namespace

int CalcFileMd5(const QString& path, QString& text, TJobControl& control)
{
    return CalcFileMd5(TFileRef{path}, text, control);
}

int CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control)
{
    text.clear();
    TFileReader reader;
    if (const int failure = OpenFailure(reader.OpenExisting(file)))
        return failure;
    uint8_t digest[16];
    // A fresh open reads from position 0.
    const int result = DigestOpenFile(reader, reader.SizeAtOpen(), digest, control, nullptr);
    if (result == kFileDone)
        text = DigestToText(digest);
    return result;
}

namespace {

// The first min(size, limit) bytes of a stamped file.
int StampedDigest(const QString& path, const TFileStamp& listed, int64_t limit, uint8_t digest[16],
                  TJobControl& control, std::atomic<int64_t>* bytesDone, TFolderCache* folders)
{
    TFileReader reader;
    const int opened = OpenStamped(reader, path, listed, folders);
    if (opened != kFileDone)
        return opened;
    const int64_t length = std::min(listed.Size, limit);
    return CheckUnchanged(reader, listed,
                          DigestOpenFile(reader, length, digest, control, bytesDone));
}

}  // namespace

int CalcStampedFileMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                       TJobControl& control, std::atomic<int64_t>* bytesDone)
{
    return StampedDigest(path, listed, std::numeric_limits<int64_t>::max(), digest, control,
                         bytesDone, nullptr);
}

int CalcStampedFirstBlockMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                             TJobControl& control)
{
    return StampedDigest(path, listed, FirstBlockSize, digest, control, nullptr, nullptr);
}

void CalcStampedFilesMd5(const std::vector<TStampedFile>& files, int64_t limit, TLaneDigest& lanes,
                         TJobControl& control, std::atomic<int64_t>* bytesDone,
                         const TDigestAnswer& answer)
{
    const bool whole = limit >= std::numeric_limits<int64_t>::max();
    TFolderCache folders;
    if (lanes.Width() == 1 || files.size() <= 1) {
        for (size_t i = 0; i < files.size() && !control.Terminated(); ++i) {
            uint8_t digest[16] = {};
            const int code = StampedDigest(*files[i].Path, files[i].Listed, limit, digest, control,
                                           whole ? bytesDone : nullptr, &folders);
            answer(i, code, digest);
        }
        return;
    }

    struct TSlot {
        size_t File = 0;
        bool Busy = false;
        TFileReader Reader;
        int64_t Left = 0;  // bytes still to digest
        std::unique_ptr<uint8_t[]> Buffer{new uint8_t[DigestReadSize]};
    };
    std::vector<TSlot> slots(size_t(lanes.Width()));
    size_t next = 0;
    uint8_t none[16] = {};

    auto finish = [&](size_t lane, int code) {
        TSlot& slot = slots[lane];
        uint8_t digest[16] = {};
        if (code == kFileDone) {
            lanes.Final(int(lane), digest);
            code = CheckUnchanged(slot.Reader, files[slot.File].Listed, code);
        } else {
            lanes.Start(int(lane));  // drops what the lane held
        }
        slot.Reader.CloseFile();
        slot.Busy = false;
        answer(slot.File, code, code == kFileDone ? digest : none);
    };
    // Each free lane takes the next file that opens as listed; the others are answered at once.
    auto fill = [&] {
        for (size_t lane = 0; lane < slots.size(); ++lane) {
            TSlot& slot = slots[lane];
            while (!slot.Busy && next < files.size()) {
                const size_t i = next++;
                const int opened =
                    OpenStamped(slot.Reader, *files[i].Path, files[i].Listed, &folders);
                if (opened != kFileDone) {
                    answer(i, opened, none);
                    continue;
                }
                slot.File = i;
                slot.Busy = true;
                slot.Left = std::min(files[i].Listed.Size, limit);
                lanes.Start(int(lane));
            }
        }
    };

    fill();
    for (;;) {
        bool any = false;
        int64_t fed = 0;
        for (size_t lane = 0; lane < slots.size(); ++lane) {
            TSlot& slot = slots[lane];
            if (!slot.Busy)
                continue;
            any = true;
            if (slot.Left == 0)
                continue;  // ends below
            const int32_t want = int32_t(std::min<int64_t>(slot.Left, DigestReadSize));
            const int32_t n = slot.Reader.Read(slot.Buffer.get(), want);
            // A short read means the file shrank while it was read: no digest of part of it.
            if (n != want) {
                finish(lane, kFileCannotRead);
                continue;
            }
            lanes.Feed(int(lane), slot.Buffer.get(), size_t(n));
            slot.Left -= n;
            fed += n;
        }
        if (!any)
            break;
        lanes.Run();
        if (bytesDone && whole)
            bytesDone->fetch_add(fed, std::memory_order_relaxed);
        if (whole)
            control.Progress(3);
        if (control.Terminated()) {
            for (size_t lane = 0; lane < slots.size(); ++lane) {
                if (slots[lane].Busy)
                    finish(lane, kFileNothing);
            }
            return;
        }
        for (size_t lane = 0; lane < slots.size(); ++lane) {
            if (slots[lane].Busy && slots[lane].Left == 0)
                finish(lane, kFileDone);
        }
        fill();
    }
}

}  // namespace sifterra
