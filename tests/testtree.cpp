/*
 * Builds test files in a temporary folder and makes repeatable byte contents. The tree helpers put
 * the native root before the relative name and pass the bytes to POSIX calls, so parent folders
 * must be made first. A failed ASSERT leaves only the helper it stands in; the calling test runs
 * on unless it checks for fatal failures.
 */
#include "testtree.h"

#include "platform/text8.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterra::test {

TTestTree::TTestTree()
{
    if (!FDir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

// FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS keeps
// the walk from following links out of the tree.
TTestTree::~TTestTree()
{
    ::nftw(
        NativeRoot().constData(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            ::remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

QString TTestTree::Root() const { return FDir.path() + QLatin1Char('/'); }

QByteArray TTestTree::NativeRoot() const { return ToNativePath(Root()); }

QString TTestTree::Path(const QByteArray& rel) const { return DecodeText8(NativeRoot() + rel); }

void TTestTree::MakeDir(const QByteArray& rel)
{
    ASSERT_EQ(::mkdir((NativeRoot() + rel).constData(), 0755), 0) << rel.constData();
}

void TTestTree::WriteFile(const QByteArray& rel, const QByteArray& content)
{
    const int fd = ::open((NativeRoot() + rel).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel.constData();
    qsizetype done = 0;
    // write() may take fewer bytes than asked, so the loop resumes at done.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        ASSERT_GT(n, 0);
        done += n;
    }
    ::close(fd);
}

void TTestTree::Rewrite(const QByteArray& rel, const QByteArray& content)
{
    // Without O_CREAT the file must already exist.
    const int fd = ::open((NativeRoot() + rel).constData(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << rel.constData();
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

void TTestTree::Backdate(const QByteArray& rel)
{
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (NativeRoot() + rel).constData(), old, 0), 0) << rel.constData();
}

QByteArray CollisionFixture(char which)
{
    QFile f(QStringLiteral(SIFTERRA_FIXTURES "/md5-collision-%1.bin").arg(QLatin1Char(which)));
    // A fixture that cannot be opened comes back as an empty array, not as a failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TTestTree::WriteSparse(const QByteArray& rel, int64_t size, const QByteArray& tail)
{
    const int fd = ::open((NativeRoot() + rel).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    // With size 100 and a 4-byte tail, the tail lands at offset 96 and what precedes it reads as
    // zeros. The tail must not be longer than size.
    if (!tail.isEmpty()) {
        ASSERT_EQ(::pwrite(fd, tail.constData(), size_t(tail.size()), off_t(size - tail.size())),
                  tail.size());
    }
    ::close(fd);
}

void TTestTree::MakeLink(const QByteArray& target, const QByteArray& rel)
{
    ASSERT_EQ(::symlink(target.constData(), (NativeRoot() + rel).constData()), 0);
}

void TTestTree::MakeFifo(const QByteArray& rel)
{
    ASSERT_EQ(::mkfifo((NativeRoot() + rel).constData(), 0644), 0);
}

QByteArray PatternBytes(int64_t count, uint32_t seed)
{
    QByteArray out(qsizetype(count), Qt::Uninitialized);
    // The + 1 turns seed 0 into state 1, as a zero state would yield only zeros. From state 1 the
    // three steps give 8193, 8193 and 270369, whose low byte 0x21 is stored.
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x);
    }
    return out;
}

void WriteSlowTree(TTestTree& t, int folders, int64_t fileSize)
{
    for (int i = 0; i < folders; ++i) {
        t.MakeDir("d" + QByteArray::number(i));
        t.WriteSparse("d" + QByteArray::number(i) + "/big.bin", fileSize, "");
    }
}

}  // namespace sifterra::test
