#include "clirun.h"
#include "platform/fdbudget.h"
#include "testtree.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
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

// An open short of descriptors is tried again only while some are leased, since only then can
// one be given back; with none leased it fails at once with the system's reason, and the caller
// (the window's main thread, say) is not held.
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
    EXPECT_EQ(RetryWhileShort(shortOnce), 7);
    EXPECT_EQ(attempts, 2);
    budget.Release(1);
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
    return FinishCli(p);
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
