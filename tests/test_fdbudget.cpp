#include "clirun.h"
#include "platform/fdbudget.h"
#include "testtree.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace sifterra;
using namespace sifterra::test;

// A lease is all or nothing: it waits until the least it can work with is free, and takes no
// more than is free.
TEST(DescriptorBudget, LeasesWaitForWhatTheyNeedAndTakeWhatIsFree)
{
    TDescriptorBudget& budget = TDescriptorBudget::Instance();
    budget.ResetForTest(10);
    EXPECT_EQ(budget.Acquire(4, 2), 4u);
    EXPECT_EQ(budget.Acquire(20, 2), 6u) << "what is left, though more was wanted";
    std::atomic<size_t> got{0};
    std::thread waiter([&] { got = budget.Acquire(8, 3); });
    budget.Release(2);  // still fewer than the least the waiter needs
    budget.Release(1);
    waiter.join();
    EXPECT_EQ(got.load(), 3u);
    budget.Release(4 + 6 + 3);
    EXPECT_EQ(budget.Acquire(50, 50), 10u) << "the least is at most the whole pool";
    budget.Release(10);
}

// An open short of descriptors is tried again only while another thread holds some leased,
// since only then can one be given back; with none leased, or only the caller's own, it fails at
// once with the system's reason, and the caller (the window's main thread, or a worker whose
// opens a file the pool did not count took away) is not held.
TEST(DescriptorBudget, AnOpenIsTriedAgainOnlyWhileDescriptorsAreLeased)
{
    TDescriptorBudget& budget = TDescriptorBudget::Instance();
    budget.ResetForTest(10);
    int attempts = 0;
    auto shortOnce = [&] {
        if (++attempts == 1) {
            errno = EMFILE;
            return -1;
        }
        return 7;
    };
    auto alwaysShort = [&] {
        ++attempts;
        errno = ENFILE;
        return -1;
    };
    EXPECT_EQ(RetryWhileShort(alwaysShort), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_EQ(attempts, 1);

    ASSERT_EQ(budget.Acquire(1, 1), 1u);
    attempts = 0;
    EXPECT_EQ(RetryWhileShort(alwaysShort), -1) << "only its own lease: nobody gives one back";
    EXPECT_EQ(attempts, 1);
    budget.Release(1);

    std::atomic<bool> held{false}, done{false};
    std::thread other([&] {
        budget.Acquire(1, 1);
        held = true;
        while (!done)
            std::this_thread::yield();
        budget.Release(1);
    });
    while (!held)
        std::this_thread::yield();
    attempts = 0;
    EXPECT_EQ(RetryWhileShort(shortOnce), 7);
    EXPECT_EQ(attempts, 2);
    done = true;
    other.join();
}

// A worker asked to stop while it waits for descriptors gives up the wait at once, with none.
TEST(DescriptorBudget, AStoppedThreadStopsWaitingForDescriptors)
{
    TDescriptorBudget& budget = TDescriptorBudget::Instance();
    budget.ResetForTest(4);
    ASSERT_EQ(budget.Acquire(4, 4), 4u);
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    std::atomic<size_t> got{99};
    std::thread worker([&] {
        TDescriptorBudget::SetThreadStop(&stop);
        waiting = true;
        got = budget.Acquire(2, 2);
        TDescriptorBudget::SetThreadStop(nullptr);
    });
    while (!waiting)
        std::this_thread::yield();
    stop = true;
    budget.WakeWaiters();
    // A wait deaf to the stop would last until descriptors come back: they come back after a
    // minute, so the test fails instead of hanging.
    for (int i = 0; i < 6000 && got.load() == 99u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t answer = got.load();
    budget.Release(4);
    worker.join();
    EXPECT_EQ(answer, 0u);
    budget.Release(got.load());
}

namespace {

// sifterra-cli in a child whose descriptor limit is `limit`, soft and hard.
TRun RunLimited(rlim_t limit, const QStringList& args)
{
    QProcess p;
    p.setChildProcessModifier([limit] {
        const struct rlimit l {
            limit, limit
        };
        ::setrlimit(RLIMIT_NOFILE, &l);
    });
    p.setStandardOutputFile(QProcess::nullDevice());
    StartCli(p, args);
    return FinishCli(p, 60);
}

}  // namespace

// Under a low descriptor limit, with many workers, every set is found and no file fails: the
// search waits for descriptors instead.
TEST(DescriptorBudget, ALowLimitLosesNoSet)
{
    TTestTree t;
    int sets = 0;
    int inSets = 0;
    for (int i = 0; i < 12; ++i)
        t.MakeDir("d" + QByteArray::number(i));
    for (int i = 0; i < 60; ++i) {  // small pairs across folders
        const QByteArray dir = "d" + QByteArray::number(i % 12);
        const QByteArray bytes = PatternBytes(100 + i, uint32_t(i));
        t.WriteFile(dir + "/s" + QByteArray::number(i), bytes);
        t.WriteFile("d" + QByteArray::number((i + 5) % 12) + "/t" + QByteArray::number(i), bytes);
        ++sets;
        inSets += 2;
    }
    t.MakeDir("big");
    for (int i = 0; i < 20; ++i) {  // large pairs, compared side by side
        const QByteArray bytes = PatternBytes(300000 + i, uint32_t(100 + i));
        t.WriteFile("big/a" + QByteArray::number(i), bytes);
        t.WriteFile("big/b" + QByteArray::number(i), bytes);
        ++sets;
        inSets += 2;
    }
    t.MakeDir("many");
    const QByteArray common = PatternBytes(280000, 7);
    for (int i = 0; i < 70; ++i)  // more copies than the budget has descriptors
        t.WriteFile("many/c" + QByteArray::number(i), common);
    ++sets;
    inSets += 70;

    const QByteArray summary = "Duplicate sets: " + QByteArray::number(sets) +
                               ", files in sets: " + QByteArray::number(inSets) + "\n";
    for (const rlim_t limit : {rlim_t(64), rlim_t(256)}) {
        for (const char* threads : {"16", "100"}) {
            const TRun r = RunLimited(limit, {"-d", "-t", threads, t.Root()});
            EXPECT_EQ(r.Code, 0) << limit << " " << threads << r.Err.constData();
            EXPECT_TRUE(r.Err.endsWith(summary)) << limit << " " << threads << r.Err.constData();
            EXPECT_FALSE(r.Err.contains("Cannot") || r.Err.contains("not found"))
                << limit << " " << threads << r.Err.constData();
        }
    }
}

// However low the limit, every run ends: with the whole result, or at once with 4 and the
// reason; a signal ends it too. (Before, a limit of 8 left workers waiting on each other for
// descriptors for ever, deaf to every signal.)
TEST(DescriptorBudget, ATightLimitRunsOrSaysSoAndAlwaysEnds)
{
    TTestTree t;
    for (int d = 0; d < 12; ++d) {
        const QByteArray dir = "d" + QByteArray::number(d);
        t.MakeDir(dir);
        for (int f = 0; f < 10; ++f)
            t.WriteFile(dir + "/f" + QByteArray::number(f), "word " + QByteArray::number(f % 4));
    }
    const QStringList modes[] = {{"-d"}, {"-w", "word"}, {}};
    for (const QStringList& mode : modes) {
        const QStringList args = QStringList{"-t", "16"} + mode + QStringList{t.Root()};
        const TRun whole = RunLimited(1024, args);
        ASSERT_EQ(whole.Code, 0);
        // Below 8 the system's loader cannot open the program's libraries.
        for (rlim_t limit = 8; limit <= 24; ++limit) {
            SCOPED_TRACE(mode.join(' ').toStdString() + " limit " + std::to_string(limit));
            const TRun r = RunLimited(limit, args);
            if (r.Code == 4) {
                EXPECT_TRUE(r.Err.contains("Too few file descriptors")) << r.Err.constData();
            } else {
                EXPECT_EQ(r.Code, 0) << r.Err.constData();
                EXPECT_EQ(r.Err, whole.Err);
            }
        }
    }
    for (const rlim_t limit : {rlim_t(12), rlim_t(14), rlim_t(18)}) {
        for (const int sig : {SIGINT, SIGTERM}) {
            QProcess p;
            p.setChildProcessModifier([limit] {
                const struct rlimit l {
                    limit, limit
                };
                ::setrlimit(RLIMIT_NOFILE, &l);
            });
            StartCli(p, {"-q", "-d", "-t", "16", t.Root()});
            ::usleep(sig == SIGINT ? 5000 : 20000);  // loading, or under way
            ::kill(pid_t(p.processId()), sig);
            ASSERT_TRUE(p.waitForFinished(30000)) << "no end within 30 s of the signal";
            // Before its handlers are in place (the program still loading), the signal's
            // default action ends it.
            if (p.exitStatus() == QProcess::NormalExit) {
                EXPECT_TRUE(p.exitCode() == 130 || p.exitCode() == 0 || p.exitCode() == 4)
                    << p.exitCode();
            }
        }
    }
}
