#include "engine/filedigest.h"

#include "engine/filereader.h"
#include "engine/md5.h"
#include "engine/md5lanes.h"
#include "platform/longpath.h"
#include "platform/text8.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace sifterra {

namespace {

// Digests `size` bytes from the reader's position in DigestReadSize steps. Returns Done with the
// digest written, Nothing when stopped, or CannotRead.
TFileResult DigestOpenFile(TFileReader& reader, int64_t size, uint8_t digest[16],
                           TJobControl& control)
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
            return TFileResult::CannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
        control.Progress(3);
        if (control.Terminated())
            return TFileResult::Nothing;
    }
    if (tail != 0) {
        const int32_t n = reader.Read(buffer.get(), tail);
        if (n != tail)
            return TFileResult::CannotRead;
        DigestUpdateChunked(context, buffer.get(), size_t(n));
    }
    DigestFinal(context, digest);
    return TFileResult::Done;
}

// One name of an empty file: Done while it still leads to the listed file, unchanged (so still
// empty); `now` receives what the name leads to now.
TFileResult CheckEmptyName(const QString& path, const TFileStamp& listed, TFileStamp& now)
{
    const TParentDir parent(ToNativePath(path));
    if (!parent.Ok())
        return *OpenFailure(NameFailure(errno));
    int error = 0;
    now = StampAt(parent.Fd(), parent.Name(), &error);
    if (error != 0)
        return *OpenFailure(NameFailure(error));
    return now.SameFile(listed) ? TFileResult::Done : TFileResult::CannotRead;
}

// A size-0 file is looked at, not opened: it must still be the listed file, and still empty,
// under one of its names. Its digest is that of no bytes.
TFileResult CheckEmptyItem(const TDigestItem& item, TDigestResult& result)
{
    result.Index = item.Index;
    TFileResult code = CheckEmptyName(item.Path, item.Stamp, result.Read);
    for (size_t k = 0; code != TFileResult::Done && k < item.Others.size(); ++k) {
        code = CheckEmptyName(item.Others[k].Path, item.Stamp, result.Read);
        if (code == TFileResult::Done)
            result.Index = item.Others[k].Index;
    }
    if (code == TFileResult::Done) {
        TDigestContext context;
        DigestInit(context);
        DigestFinal(context, result.Digest);
    }
    return code;
}

}  // namespace

TFileResult CheckReadUnchanged(const TFileReader& reader, const TFileStamp& listed,
                               TDigestResult& result)
{
    // Kept for the check before a deletion.
    result.Read = StampOfFd(int(reader.HFileRes));
    return result.Read.SameFile(listed) ? TFileResult::Done : TFileResult::CannotRead;
}

TFileRef TFolderCache::Ref(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return TFileRef{path};
    const QStringView folder = QStringView(path).left(slash + 1);
    if (folder != FFolder) {
        FFolder = folder.toString();
        FFolderFd.Reset();  // closed first: the descriptor lease counts one folder
        FFolderFd.Reset(OpenLong(ToNativePath(FFolder), O_PATH | O_DIRECTORY));
    }
    if (FFolderFd.Get() < 0)
        return TFileRef{path};  // says why, as for any path
    FName = ToNativePath(path.mid(slash + 1));
    return TFileRef{path, FFolderFd.Get(), &FName};
}

namespace {

// Tries the item's names in turn with `open` (a TOpenResult of a TFileRef) until one leads to
// the listed file; the failure of the last name tried otherwise.
template <class TOpen>
TFileResult EachName(const TDigestItem& item, TFolderCache* folders, int32_t& index, TOpen open)
{
    auto tryName = [&](const QString& p) {
        return OpenFailure(folders ? open(folders->Ref(p)) : open(TFileRef{p}));
    };
    index = item.Index;
    std::optional<TFileResult> failure = tryName(item.Path);
    // The other names of the file, when this one is gone or leads elsewhere now.
    for (size_t k = 0; failure && k < item.Others.size(); ++k) {
        index = item.Others[k].Index;
        failure = tryName(item.Others[k].Path);
    }
    return failure.value_or(TFileResult::Done);
}

}  // namespace

TFileResult OpenItem(TFileReader& reader, const TDigestItem& item, TFolderCache* folders,
                     int32_t& index)
{
    return EachName(item, folders, index,
                    [&](const TFileRef& ref) { return reader.OpenListed(ref, item.Stamp); });
}

void ReadItem(const TDigestItem& item, TFolderCache* folders, void* buffer, int32_t count,
              TDigestResult& result)
{
    TFileReader reader;
    bool readFailed = false;
    const TFileResult code = EachName(item, folders, result.Index, [&](const TFileRef& ref) {
        // A read of the listed file that failed fails under every name of it.
        return readFailed ? TOpenResult::Opened
                          : reader.OpenListedAndRead(ref, item.Stamp, buffer, count, readFailed);
    });
    result.Code = readFailed ? TFileResult::CannotRead : code;
    result.Read = reader.StampAtOpen();
}

TFileResult CalcFileMd5(const QString& path, QString& text, TJobControl& control)
{
    return CalcFileMd5(TFileRef{path}, text, control);
}

TFileResult CalcFileMd5(const TFileRef& file, QString& text, TJobControl& control)
{
    text.clear();
    TFileReader reader;
    if (const std::optional<TFileResult> failure = OpenFailure(reader.OpenExisting(file)))
        return *failure;
    uint8_t digest[16];
    // A fresh open reads from position 0.
    const TFileResult result = DigestOpenFile(reader, reader.SizeAtOpen(), digest, control);
    if (result == TFileResult::Done)
        text = DigestToText(digest);
    return result;
}

void DigestFirstBlocks(const std::vector<TDigestItem>& items, TLaneDigest& lanes, size_t maxOpen,
                       TJobControl& control, const TDigestAnswer& answer)
{
    TFolderCache folders;
    struct TSlot {
        size_t Item = 0;
        bool Busy = false;
        TDigestResult Result;
        uint8_t Buffer[FirstBlockSize];
    };
    const size_t width = std::max<size_t>(1, std::min(size_t(lanes.Width()), maxOpen));
    std::vector<std::unique_ptr<TSlot>> slots;
    for (size_t i = 0; i < width; ++i)
        slots.push_back(std::make_unique<TSlot>());
    size_t next = 0;

    // Each free lane takes the next file that opens and reads as listed (the look after the
    // read says it is the listed file); the others are answered at once. A first block only
    // chooses what is compared whole, where every file is checked again.
    auto fill = [&] {
        for (size_t lane = 0; lane < slots.size(); ++lane) {
            TSlot& slot = *slots[lane];
            while (!slot.Busy && next < items.size() && !control.Terminated()) {
                const size_t i = next++;
                const TDigestItem& item = items[i];
                slot.Result = TDigestResult{};
                if (item.Stamp.Size == 0) {
                    slot.Result.Code = CheckEmptyItem(item, slot.Result);
                    answer(i, slot.Result);
                    continue;
                }
                const int32_t want = int32_t(std::min<int64_t>(item.Stamp.Size, FirstBlockSize));
                ReadItem(item, &folders, slot.Buffer, want, slot.Result);
                if (slot.Result.Code != TFileResult::Done) {
                    answer(i, slot.Result);
                    continue;
                }
                slot.Item = i;
                slot.Busy = true;
                lanes.Start(int(lane));
                lanes.Feed(int(lane), slot.Buffer, size_t(want));
            }
        }
    };

    for (fill(); !control.Terminated(); fill()) {
        bool any = false;
        for (const auto& slot : slots)
            any = any || slot->Busy;
        if (!any)
            return;
        lanes.Run();
        for (size_t lane = 0; lane < slots.size(); ++lane) {
            TSlot& slot = *slots[lane];
            if (!slot.Busy)
                continue;
            lanes.Final(int(lane), slot.Result.Digest);
            slot.Busy = false;
            answer(slot.Item, slot.Result);
        }
    }
    // Stopped: the files being read are answered, those not begun are not.
    for (auto& slot : slots) {
        if (slot->Busy) {
            slot->Result.Code = TFileResult::Nothing;
            answer(slot->Item, slot->Result);
        }
    }
}

}  // namespace sifterra
