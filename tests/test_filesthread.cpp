/*
 * Runs real TFindTh workers on temporary trees and checks what they hand back. A test stores a
 * job, starts the worker, waits with RunUntil for the expected hand-over and ends with Terminate.
 * TRecorder stands at the other end: folder jobs arrive through DoWriteStamps and then
 * DoWriteResults, digest jobs through DoWriteDigests, failure lines through DoWriteMessage, and
 * progress and thread-done as posted events. A worker can take its next job while it runs, so one
 * worker may serve several jobs in a test.
 */
#include "engine/filedigest.h"
#include "engine/filesthread.h"
#include "engine/md5.h"
#include "engine/searchmessages.h"
#include "testtree.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>

using namespace sifterra;
using namespace sifterra::test;

namespace {

// What one folder job hands over. Stamps runs parallel to Fil, entry i for file i, when the job
// asked for md5, and is empty otherwise.
struct THandoff {
    QStringList Fol, Fil;
    std::vector<TFileStamp> Stamps;
};

// Plays the coordinator's part: receives the posts and the hand-offs on the main thread.
class TRecorder : public TPostedEventReceiver, public THandoffTarget {
public:
    TRecorder()
    {
        // Stamps come ahead of the lists they belong to, so they wait here until DoWriteResults
        // joins them to its record. Swapping gives the caller back the emptied vector.
        DoWriteStamps = [this](std::vector<TFileStamp>& stamps) { PendingStamps.swap(stamps); };
        DoWriteResults = [this](QStringList& fol, QStringList& fil) {
            Results.push_back({fol, fil, std::move(PendingStamps)});
            // A moved-from vector has no promised content. Clearing it keeps one job's stamps out
            // of the record of a later job that brings none.
            PendingStamps.clear();
        };
        DoWriteDigests = [this](std::vector<TDigestResult>& r) { Digests.push_back(r); };
        DoWriteMessage = [this](const QString& m) { Messages << m; };
    }
    bool PostedEvent(QEvent* e) override
    {
        if (e->type() == WM_SEARCH_THREAD_DONE || e->type() == WM_SEARCH_PROGRESS) {
            // Only the type and WParam are copied, because Qt deletes a posted event once it has
            // been delivered.
            Posts.push_back({e->type(), static_cast<TSearchEvent*>(e)->WParam});
            return true;
        }
        return TPostedEventReceiver::PostedEvent(e);
    }
    int Count(QEvent::Type type) const
    {
        return int(
            std::count_if(Posts.begin(), Posts.end(), [&](auto& p) { return p.first == type; }));
    }

    std::vector<THandoff> Results;
    std::vector<TFileStamp> PendingStamps;
    std::vector<std::vector<TDigestResult>> Digests;
    QStringList Messages;
    std::vector<std::pair<QEvent::Type, uintptr_t>> Posts;
};

void StoreJob(TFindTh& w, const QString& folder, bool subFolders, const QString& mask,
              const QByteArray& word, bool caseSens, bool md5)
{
    w.StoreJob(TFolderJob{folder, subFolders, mask, word, caseSens, md5});
}

// The worker keeps plain pointers to rec, so rec must outlive it: declare the recorder first in a
// test. The worker comes back unstarted, which lets a test store a job before Start.
std::unique_ptr<TFindTh> NewWorker(TRecorder& rec)
{
    auto w = std::make_unique<TFindTh>();
    w->MainHandle = &rec;
    w->ProgrMsg = WM_SEARCH_PROGRESS;
    w->HandoffTarget = &rec;
    return w;
}

// Upper-case hex, the form DigestToText gives, so that the two texts can be compared directly.
QString Md5Of(const QByteArray& data)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
}

}  // namespace

TEST(FindTh, JobsOverAMessyFolder)
{
    TTestTree t;
    t.MakeDir(".hidden");
    t.MakeDir("sub");
    t.WriteFile("sub/deep.txt", "a Word here");
    t.WriteFile("a.txt", "has the WORD inside");
    t.WriteFile("b.txt", "nothing");
    t.WriteFile("vanish.txt", "word");
    t.MakeFifo("fifo.txt");
    t.MakeLink("gone", "broken.txt");
    t.MakeLink(".", "loop");
    t.MakeLink("a.txt", "filelink.txt");

    TRecorder rec;
    // The first failure line removes vanish.txt: read later it is "not found", read earlier kept.
    const QString vanish = t.Path("vanish.txt");
    // The copy is needed: calling rec.DoWriteMessage from inside its own replacement would recurse
    // without end.
    auto writeMessage = rec.DoWriteMessage;
    rec.DoWriteMessage = [&](const QString& m) {
        writeMessage(m);
        QFile::remove(vanish);
    };
    auto w = NewWorker(rec);
    // Case is ignored here, so "word" finds the WORD in a.txt. b.txt fits the mask but lacks the
    // word, and must stay out of the list.
    StoreJob(*w, t.Root(), true, "*.txt", "word", false, true);
    w->Start();
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 1; }));

    const THandoff& job = rec.Results[0];
    QStringList fol = job.Fol;
    // A directory is listed in no promised order, so lists are sorted before they are compared.
    fol.sort();
    EXPECT_EQ(fol, (QStringList{t.Root() + ".hidden", t.Root() + "sub"}));  // never the loop link
    QStringList kept = job.Fil;
    // Whether vanish.txt was searched before its removal depends on the listing order, so it may
    // or may not be in the list.
    kept.removeAll(vanish);
    kept.sort();
    EXPECT_EQ(kept, (QStringList{t.Path("a.txt"), t.Path("filelink.txt")}));
    // Duplicates are digested later: the job hands over what the listing learned instead.
    ASSERT_EQ(job.Stamps.size(), size_t(job.Fil.size()));
    for (int i = 0; i < job.Fil.size(); ++i) {
        const QString& f = job.Fil[i];
        if (f.endsWith("a.txt")) {
            // "has the WORD inside" is 19 bytes long. vanish.txt, if kept, fits neither branch and
            // goes unchecked.
            EXPECT_EQ(job.Stamps[size_t(i)].Size, 19);
        } else if (f.endsWith("filelink.txt")) {
            EXPECT_FALSE(job.Stamps[size_t(i)].Regular()) << "a link is never a candidate";
        }
    }
    // The FIFO is passed by without a line: it was never opened. vanish.txt is gone by the
    // time the kept files are looked at, whether or not it was read before: one line either way.
    QStringList expected{"File not found (" + t.Path("broken.txt") + ")",
                         "File not found (" + vanish + ")"};
    QStringList messages = rec.Messages;
    messages.sort();
    expected.sort();
    EXPECT_EQ(messages, expected);

    // The next job: a sub-folder stored without its delimiter.
    StoreJob(*w, t.Root() + "sub", true, "*.*", "", true, false);
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 2; }));
    // The path has exactly one slash after "sub", which shows that the worker added the delimiter
    // itself.
    EXPECT_EQ(rec.Results[1].Fil, QStringList{t.Path("sub/deep.txt")});
    EXPECT_TRUE(rec.Results[1].Stamps.empty()) << "stamps only when a duplicates search asks";

    // Without sub-folders the folder is used as stored and none are handed over.
    StoreJob(*w, t.Root(), false, "B.TXT", "", true, false);
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 3; }));
    EXPECT_TRUE(rec.Results[2].Fol.isEmpty());
    // The mask B.TXT finds b.txt: the case-sensitive flag set for this job concerns the word, not
    // file names.
    EXPECT_EQ(rec.Results[2].Fil, QStringList{t.Path("b.txt")});

    // An empty folder still hands over, with empty lists.
    StoreJob(*w, t.Root() + ".hidden", true, "*.*", "", true, true);
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 4; }));
    EXPECT_TRUE(rec.Results[3].Fol.isEmpty() && rec.Results[3].Fil.isEmpty());

    // Stopped while idle: the thread-done post names the worker, with no further hand-off.
    w->Terminate();
    ASSERT_TRUE(RunUntil([&] { return rec.Count(WM_SEARCH_THREAD_DONE) == 1; }));
    // WParam carries the worker's address, which tells the receiver which of its workers has
    // ended.
    EXPECT_EQ(rec.Posts.back().second, uintptr_t(w.get()));
    w->Wait();
    EXPECT_EQ(rec.Results.size(), 4u);
}

TEST(FindTh, StopDuringTheDigestOfALargeFile)
{
    TTestTree t;
    // 4 GiB keeps the digest running past the first second, in which no progress is posted. The
    // cast matters, as shifting a 32-bit int by 32 is undefined.
    t.WriteSparse("huge.bin", int64_t(1) << 32, "x");
    t.WriteFile("z.bin", "small");
    TRecorder rec;
    auto w = NewWorker(rec);
    t.WriteSparse("huge2.bin", int64_t(1) << 32, "x");
    TDigestJob job;
    int32_t index = 0;
    TCompareGroup group;
    for (const char* name : {"huge.bin", "huge2.bin"})
        group.Items.push_back(
            {t.Path(name), StampAt(AT_FDCWD, t.Path(name).toUtf8().constData()), index++, {}});
    job.Groups.push_back(group);
    // Shared ownership lets the test read the counter after the job itself has been moved into the
    // worker.
    const auto bytes = std::make_shared<std::atomic<int64_t>>(0);
    job.Bytes = bytes;
    w->StoreJob(std::move(job));
    w->Start();
    // A progress post with WParam 3 shows that a digest is running (none come in the first second).
    ASSERT_TRUE(RunUntil([&] {
        return std::any_of(rec.Posts.begin(), rec.Posts.end(),
                           [](auto& p) { return p.first == WM_SEARCH_PROGRESS && p.second == 3; });
    }));
    w->Terminate();
    ASSERT_TRUE(RunUntil([&] { return rec.Count(WM_SEARCH_THREAD_DONE) == 1; }));
    EXPECT_TRUE(rec.Results.empty());
    // Even a stopped digest job hands over once, so the receiver is not left waiting for its
    // files.
    ASSERT_EQ(rec.Digests.size(), 1u);
    // Both were being compared: both are answered as stopped.
    std::map<int32_t, TFileResult> codes;
    // Keyed by Index, so the order of the answers does not matter; at() throws, and so fails the
    // test, if a file got no answer.
    for (const TDigestResult& r : rec.Digests[0])
        codes[r.Index] = r.Code;
    EXPECT_EQ(codes.at(0), TFileResult::Nothing);
    EXPECT_EQ(codes.at(1), TFileResult::Nothing);
    // Bytes were counted, so the stop came during the reading and not before it.
    EXPECT_GT(bytes->load(), 0);
    EXPECT_TRUE(rec.Messages.isEmpty());
}

TEST(FindTh, DigestJobsAnswerEveryFileInOrder)
{
    TTestTree t;
    // Three full reads and a tail of 5 bytes, so the last read is a short one.
    const QByteArray big(3 * DigestReadSize + 5, 'b');
    t.WriteFile("big", big);
    t.WriteFile("copy", big);
    t.WriteFile("small", "abc");
    t.WriteFile("gone", big);
    TRecorder rec;
    auto w = NewWorker(rec);
    // Stores one of the two kinds of digest job: Items asks for first blocks, Groups for a
    // comparison of whole files.
    auto store = [&](bool firstBlocks) {
        TDigestJob job;
        // Starting at 10 keeps an Index from being mistaken for a position: the three files get
        // 10, 11 and 12.
        int32_t index = 10;
        std::vector<TDigestItem>& items = firstBlocks ? job.Items : job.Groups.emplace_back().Items;
        for (const char* name : {"big", "gone", firstBlocks ? "small" : "copy"})
            items.push_back(
                {t.Path(name), StampAt(AT_FDCWD, t.Path(name).toUtf8().constData()), index++, {}});
        job.Bytes = std::make_shared<std::atomic<int64_t>>(0);
        w->StoreJob(std::move(job));
    };
    store(false);
    // Removed after its stamp was taken but before the worker starts, so the first job meets a
    // file that existed when it was stored.
    QFile::remove(t.Path("gone"));
    w->Start();
    ASSERT_TRUE(RunUntil([&] { return rec.Digests.size() == 1; }));
    store(true);
    ASSERT_TRUE(RunUntil([&] { return rec.Digests.size() == 2; }));

    auto text = [](const TDigestResult& r) { return DigestToText(r.Digest); };
    for (size_t job = 0; job < 2; ++job) {
        std::vector<TDigestResult>& got = rec.Digests[job];
        // Sorting by Index puts "gone" at position 1 in both jobs, whatever order the worker
        // answered in.
        std::sort(got.begin(), got.end(),
                  [](const TDigestResult& a, const TDigestResult& b) { return a.Index < b.Index; });
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].Index, 10);
        EXPECT_EQ(got[0].Code, TFileResult::Done);
        EXPECT_EQ(got[1].Code, TFileResult::NotFound);
        EXPECT_EQ(got[2].Code, TFileResult::Done);
    }
    EXPECT_EQ(text(rec.Digests[0][0]), Md5Of(big)) << "compared whole";
    EXPECT_EQ(text(rec.Digests[0][2]), Md5Of(big));
    // Equal Content marks files of a group found to be the same.
    EXPECT_EQ(rec.Digests[0][0].Content, rec.Digests[0][2].Content);
    EXPECT_EQ(text(rec.Digests[1][0]), Md5Of(big.left(FirstBlockSize))) << "its first block";
    EXPECT_EQ(text(rec.Digests[1][2]), Md5Of("abc"));
    // One line from each of the two jobs.
    EXPECT_EQ(rec.Messages, QStringList(2, "File not found (" + t.Path("gone") + ")"));
    EXPECT_TRUE(rec.Results.empty());
    w->Terminate();
    ASSERT_TRUE(RunUntil([&] { return rec.Count(WM_SEARCH_THREAD_DONE) == 1; }));
}

TEST(FindTh, TwoWorkersHandOverOneAfterTheOther)
{
    TTestTree t;
    t.MakeDir("one");
    t.MakeDir("two");
    for (int i = 0; i < 20; ++i) {
        t.WriteFile("one/f" + QByteArray::number(i), "x");
        t.WriteFile("two/f" + QByteArray::number(i), "x");
    }
    TRecorder rec;
    bool inside = false;
    bool overlapped = false;
    rec.DoWriteResults = [&](QStringList& fol, QStringList& fil) {
        // Must be read before inside is set: it is true here only if the other hand-over has not
        // finished.
        overlapped |= inside;
        inside = true;
        QThread::msleep(20);  // give the other worker every chance to barge in
        rec.Results.push_back({fol, fil, std::move(rec.PendingStamps)});
        rec.PendingStamps.clear();
        inside = false;
    };
    auto a = NewWorker(rec);
    auto b = NewWorker(rec);
    // "*.*" must also match names without a dot, as f0 to f19 have none and all 20 are expected.
    StoreJob(*a, t.Root() + "one", true, "*.*", "", true, true);
    StoreJob(*b, t.Root() + "two", true, "*.*", "", true, true);
    a->Start();
    b->Start();
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 2; }));
    EXPECT_FALSE(overlapped);
    for (const THandoff& h : rec.Results) {
        EXPECT_EQ(h.Fil.size(), 20);
        EXPECT_EQ(h.Stamps.size(), 20u);
    }
    a->Terminate();
    b->Terminate();
    ASSERT_TRUE(RunUntil([&] { return rec.Count(WM_SEARCH_THREAD_DONE) == 2; }));
}

TEST(FindTh, WithoutMainHandleHandsOverButPostsNothing)
{
    TTestTree t;
    t.WriteFile("f", "x");
    TRecorder rec;
    TFindTh w;
    w.HandoffTarget = &rec;
    StoreJob(w, t.Root(), true, "*.*", "", true, false);
    w.Start();
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 1; }));
    w.Terminate();
    // With no MainHandle there is no thread-done post to wait for, so the thread itself is joined.
    w.Wait();
    // Delivers whatever might still be queued; otherwise Posts could be empty merely because
    // nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.Posts.empty());
}

TEST(FindTh, AnIdlePoolOfAHundredWorkersSleeps)
{
    TRecorder rec;
    std::vector<std::unique_ptr<TFindTh>> pool;
    TTestTree t;
    for (int i = 0; i < 100; ++i) {
        pool.push_back(NewWorker(rec));
        StoreJob(*pool.back(), t.Root(), false, "*.*", "", true, false);
        pool.back()->Start();
    }
    ASSERT_TRUE(RunUntil([&] { return rec.Results.size() == 100; }));
    // Lets the workers settle after their last hand-over, so that its cost stays out of the
    // measurement.
    QThread::msleep(100);
    timespec before{}, after{};
    // This clock adds up the CPU time of all threads in the process, so the main thread's own
    // sleep adds nothing to it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    QThread::msleep(1000);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    // The nanosecond part may be negative: from 2.9 s to 3.1 s gives 1000 - 800 = 200 ms.
    const double cpuMs =
        (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    // Polling every millisecond would cost 100,000 wake-ups here; waiting costs none.
    EXPECT_LT(cpuMs, 100.0);
    // All are told to stop before any is waited for, so they can end side by side.
    for (auto& w : pool)
        w->Terminate();
    ASSERT_TRUE(RunUntil([&] { return rec.Count(WM_SEARCH_THREAD_DONE) == 100; }));
}
