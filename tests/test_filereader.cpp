#include "engine/filereader.h"
#include "testtree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// A FIFO with a writer waiting on it is never opened: opening it would let the writer go on,
// and closing it again would kill that writer with SIGPIPE.
TEST(FileReader, NeverOpensAFifoWhoseWriterWaits)
{
    TTestTree t;
    t.MakeFifo("fifo");
    const QByteArray native = t.NativeRoot() + "fifo";
    std::atomic<bool> released{false};
    std::thread writer([&] {
        const int fd = ::open(native.constData(), O_WRONLY);  // blocks until a reader opens it
        released = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TFileReader reader;
    EXPECT_EQ(reader.OpenExisting(t.Path("fifo")), TOpenResult::NotRegular);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released) << "the open let the writer through";
    // Let the writer go: this test's own read end.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
    writer.join();
    ::close(fd);
}

// A file that exists in a folder without search right cannot be opened; it is not missing.
// Root passes every permission check, so the open runs in a child process as nobody.
TEST(FileReader, AFileInAFolderWithoutSearchRightExists)
{
    TTestTree t;
    t.MakeDir("locked");
    t.WriteFile("locked/f", "x");
    ASSERT_EQ(::chmod(t.NativeRoot().constData(), 0755), 0);
    ASSERT_EQ(::chmod((t.NativeRoot() + "locked").constData(), 0644), 0);  // read, no search
    const QString path = t.Path("locked/f");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && ::setresgid(65534, 65534, 65534) != 0)
            ::_exit(3);
        if (::getuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        TFileReader reader;
        const TOpenResult r = reader.OpenExisting(path);
        TFileReader missing;
        const TOpenResult m = missing.OpenExisting(path + "-not-there");
        ::_exit(r == TOpenResult::CannotOpen && m == TOpenResult::CannotOpen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not become another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod((t.NativeRoot() + "locked").constData(), 0755);
}

// A name its folder's listing saw as a regular file is opened without a look first; whatever
// has taken the name since is still judged as before.
TEST(FileReader, ANameListedAsRegularIsJudgedByWhatItIsNow)
{
    TTestTree t;
    t.WriteFile("target", "bytes");
    t.WriteFile("file", "bytes");
    t.MakeLink("target", "link");
    t.MakeLink("nowhere", "broken");
    t.MakeDir("dir");
    t.MakeFifo("fifo");  // nobody writes: an open that waited would hang here
    const int folder = ::open(t.NativeRoot().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const struct {
        const char* name;
        TOpenResult result;
    } cases[] = {
        {"file", TOpenResult::Opened},      {"link", TOpenResult::Opened},
        {"broken", TOpenResult::NotFound},  {"dir", TOpenResult::NotFound},
        {"fifo", TOpenResult::CannotOpen},  {"missing", TOpenResult::NotFound},
    };
    for (const auto& c : cases) {
        const QByteArray name(c.name);
        const QString path = t.Path(c.name);
        TFileReader r;
        EXPECT_EQ(r.OpenExisting(TFileRef{path, folder, &name, true}), c.result) << c.name;
        EXPECT_EQ(r.HFileRes != TFileReader::kInvalidHandle, c.result == TOpenResult::Opened)
            << c.name;
        if (c.result == TOpenResult::Opened) {
            EXPECT_EQ(r.SizeAtOpen(), 5) << c.name;
        }
    }
    ::close(folder);
}

// What is read must be what was listed, to the nanosecond: a file rewritten within the same
// second as the listing saw it (same inode and size, a modification time that differs only
// below the second) is another file, by path and through its folder alike.
TEST(FileReader, AFileChangedWithinTheSecondOfItsListingIsChanged)
{
    TTestTree t;
    t.WriteFile("f", "before");
    const QByteArray native = t.NativeRoot() + "f";
    const struct timespec listedAt[2] = {{1000000000, 500000000}, {1000000000, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), listedAt, 0), 0);
    const TFileStamp listed = StampAt(AT_FDCWD, native.constData());
    t.Rewrite("f", "after!");
    const struct timespec sameSecond[2] = {{1000000000, 500000001}, {1000000000, 500000001}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), sameSecond, 0), 0);

    const int folder = ::open(t.NativeRoot().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const QByteArray name("f");
    const QString path = t.Path("f");
    for (const TFileRef& ref : {TFileRef{path}, TFileRef{path, folder, &name}}) {
        TFileReader r;
        EXPECT_EQ(r.OpenListed(ref, listed), TOpenResult::Changed);
        EXPECT_EQ(r.HFileRes, TFileReader::kInvalidHandle);
    }
    ::close(folder);
}
