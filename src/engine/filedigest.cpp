#include "engine/filedigest.h"

#include "engine/filereader.h"
#include "engine/md5.h"
#include "engine/md5lanes.h"

#include <algorithm>
#include <limits>
#include <memory>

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
int OpenStamped(TFileReader& reader, const QString& path, const TFileStamp& listed)
{
    if (const int failure = OpenFailure(reader.OpenExisting(path)))
        return failure;
    if (!StampOfFd(int(reader.HFileRes)).SameContentStamp(listed))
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

int CalcStampedFileMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                       TJobControl& control, std::atomic<int64_t>* bytesDone)
{
    TFileReader reader;
    const int opened = OpenStamped(reader, path, listed);
    if (opened != kFileDone)
        return opened;
    return CheckUnchanged(reader, listed, DigestOpenFile(reader, listed.Size, digest, control, bytesDone));
}

int CalcStampedFirstBlockMd5(const QString& path, const TFileStamp& listed, uint8_t digest[16],
                             TJobControl& control)
{
    TFileReader reader;
    const int opened = OpenStamped(reader, path, listed);
    if (opened != kFileDone)
        return opened;
    const int64_t length = std::min<int64_t>(listed.Size, FirstBlockSize);
    return CheckUnchanged(reader, listed, DigestOpenFile(reader, length, digest, control, nullptr));
}

void CalcStampedFilesMd5(const std::vector<TStampedFile>& files, int64_t limit, TLaneDigest& lanes,
                         TJobControl& control, std::atomic<int64_t>* bytesDone, const TDigestAnswer& answer)
{
    const bool whole = limit >= std::numeric_limits<int64_t>::max();
    if (lanes.Width() == 1 || files.size() <= 1) {
        for (size_t i = 0; i < files.size() && !control.Terminated(); ++i) {
            uint8_t digest[16] = {};
            const int code = whole ? CalcStampedFileMd5(*files[i].Path, files[i].Listed, digest, control, bytesDone)
                                   : CalcStampedFirstBlockMd5(*files[i].Path, files[i].Listed, digest, control);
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
                const int opened = OpenStamped(slot.Reader, *files[i].Path, files[i].Listed);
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
