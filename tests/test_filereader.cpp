#include "engine/filereader.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace sifterra;
using sifterra::test::TTestTree;

TEST(FileReader, RefusesWhatIsNotARegularFile)
{
    TTestTree t;
    t.MakeDir("dir");
    t.MakeFifo("fifo");  // nobody writes: a blocking open would hang here
    t.MakeLink("nowhere", "broken");
    for (const char* rel : {"missing", "dir", "fifo", "broken"}) {
        TFileReader r;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(r.OpenFile(t.Path(rel))) << rel;
        EXPECT_EQ(r.HFileRes, TFileReader::kInvalidHandle);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(FileReader, ReadsSeeksAndSizes)
{
    TTestTree t;
    t.WriteFile("empty", "");
    t.WriteFile("ten", "0123456789");
    TFileReader empty;
    ASSERT_TRUE(empty.OpenFile(t.Path("empty")));
    EXPECT_EQ(empty.Size(), 0);

    TFileReader r;
    ASSERT_TRUE(r.OpenFile(t.Path("ten")));
    EXPECT_EQ(r.Size(), 10);
    char buf[16];
    EXPECT_EQ(r.Read(buf, 6), 6);
    EXPECT_EQ(r.Position(), 6);
    EXPECT_EQ(r.Seek(-4, 1), 2);  // back over bytes already read
    EXPECT_EQ(r.Read(buf, 16), 8);
    EXPECT_EQ(QByteArray(buf, 8), QByteArray("23456789"));
    EXPECT_EQ(r.Read(buf, 16), 0);  // at the end
    EXPECT_EQ(r.Position(), 10);
    EXPECT_EQ(r.Seek(-11, 1), -1);  // before the beginning
    EXPECT_EQ(r.Position(), 10);
    EXPECT_EQ(r.Size(), 10);
    EXPECT_EQ(r.Position(), 10);  // reading the size leaves the position
}

TEST(FileReader, SizesFilesBeyondFourGiB)
{
    TTestTree t;
    const int64_t size = (int64_t(1) << 32) + 12345;
    t.WriteSparse("big", size, "tail");
    TFileReader r;
    ASSERT_TRUE(r.OpenFile(t.Path("big")));
    EXPECT_EQ(r.Size(), size);
    EXPECT_EQ(r.Seek(-4, 2), size - 4);
    char buf[4];
    ASSERT_EQ(r.Read(buf, 4), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("tail"));
}
