// What the kernel and the processors allow at the least on this machine, without Qt, a window
// or any bookkeeping of a search: the floors the search benchmarks set beside sifterra-cli.
//
//   bench_floor free N DIR [stat|read]
//                             N threads share one queue of folders and never wait for anyone but
//                             that queue: the most the processors give; with `stat`, every file
//                             is also looked at (fstatat) and its size printed before its path,
//                             as a duplicates search must; with `read`, every regular file is
//                             read whole (opened relative to its folder), as a word search must
//   bench_floor handoff N DIR one folder per job, as the search runs it: a worker lists its
//                             folder, hands the sub-folders and file names to the main thread
//                             and waits until they are taken in; the main thread queues the
//                             sub-folders, writes the lines and gives the next folder to an
//                             idle worker
//   bench_floor read N [BYTES]
//                             N threads read the files named on standard input (each ended by
//                             NUL) whole, or their first BYTES: open, reads into one buffer,
//                             close; prints how many bytes were read
//
// The listing modes print the full path of every entry that is not a folder, one a line, as
// `sifterra-cli -q DIR` does.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TListing {
    std::vector<std::string> Folders;
    std::string Lines;  // every other entry, a line each
};

enum class TEach { List, Stat, Read };

// Reads a file whole (`most` < 0) or its first `most` bytes, `chunk` bytes (at most 1 MiB) at a
// time into a buffer of the thread's own; on a local disk only a file's end cuts a read short.
// The bytes read.
int64_t ReadFile(int dirFd, const char* name, int64_t most, size_t chunk)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    static thread_local std::unique_ptr<char[]> buffer(new char[1 << 20]);
    int64_t at = 0;
    while (most < 0 || at < most) {
        const size_t want = most < 0 ? chunk : size_t(std::min<int64_t>(int64_t(chunk), most - at));
        const ssize_t n = ::pread(fd, buffer.get(), want, at);
        if (n > 0)
            at += n;
        if (n < ssize_t(want))
            break;
    }
    ::close(fd);
    return at;
}

// Lists one folder: the entry types the kernel gives, and no look at any entry unless asked.
void ListOne(const std::string& folder, TListing& out, TEach each = TEach::List)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) static thread_local char buf[64 << 10];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                continue;
            std::string path = folder;
            path += '/';
            path += name;
            if (d->d_type == DT_DIR) {
                out.Folders.push_back(std::move(path));
            } else {
                if (each == TEach::Read && d->d_type == DT_REG)
                    ReadFile(fd, name, -1, 64 << 10);  // the chunk a word search reads
                if (each == TEach::Stat) {
                    struct stat st {};
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    out.Lines += std::to_string(st.st_size);
                    out.Lines += '\t';
                }
                out.Lines += path;
                out.Lines += '\n';
            }
        }
    }
    ::close(fd);
}

void WriteAll(const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n <= 0)
            std::exit(1);
        done += size_t(n);
    }
}

void Free(int threads, const std::string& root, TEach each)
{
    std::mutex lock;
    std::condition_variable more;
    std::deque<std::string> queue{root};
    int busy = 0;
    std::mutex writeLock;
    auto body = [&] {
        std::string lines;
        for (;;) {
            std::string folder;
            {
                std::unique_lock held(lock);
                more.wait(held, [&] { return !queue.empty() || busy == 0; });
                if (queue.empty())
                    break;
                folder = std::move(queue.front());
                queue.pop_front();
                ++busy;
            }
            TListing here;
            ListOne(folder, here, each);
            lines += here.Lines;
            if (lines.size() > (256 << 10)) {
                std::lock_guard w(writeLock);
                WriteAll(lines);
                lines.clear();
            }
            {
                std::lock_guard held(lock);
                for (std::string& f : here.Folders)
                    queue.push_back(std::move(f));
                --busy;
            }
            more.notify_all();
        }
        std::lock_guard w(writeLock);
        WriteAll(lines);
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(body);
    for (std::thread& t : pool)
        t.join();
}

void FutexWait(std::atomic<uint32_t>& word, uint32_t seen)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), 0x80 /* WAIT_PRIVATE */, seen, nullptr,
              nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), 0x81 /* WAKE_PRIVATE */, 1, nullptr,
              nullptr, 0);
}

struct TWorker {
    std::mutex Lock;
    std::condition_variable WakeUp;
    std::string Job;
    bool HasJob = false;
    bool Stop = false;
    std::atomic<bool> Busy{false};
    std::atomic<uint32_t> Served{0};
    TListing Results;
};

// The main thread's inbox: workers whose results wait to be taken in.
std::mutex gInboxLock;
std::condition_variable gInboxSignal;
std::vector<TWorker*> gInbox;

void Handoff(int threads, const std::string& root)
{
    std::vector<std::unique_ptr<TWorker>> workers;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<TWorker>());
        TWorker* w = workers.back().get();
        pool.emplace_back([w] {
            for (;;) {
                std::string folder;
                {
                    std::unique_lock held(w->Lock);
                    w->WakeUp.wait(held, [w] { return w->HasJob || w->Stop; });
                    if (!w->HasJob)
                        return;
                    folder = std::move(w->Job);
                    w->HasJob = false;
                }
                w->Results = {};
                ListOne(folder, w->Results);
                {
                    std::lock_guard held(w->Lock);
                    w->Busy.store(false, std::memory_order_release);
                }
                const uint32_t served = w->Served.load(std::memory_order_relaxed);
                {
                    std::lock_guard held(gInboxLock);
                    gInbox.push_back(w);
                }
                gInboxSignal.notify_one();
                while (w->Served.load(std::memory_order_acquire) == served)
                    FutexWait(w->Served, served);
            }
        });
    }
    std::deque<std::string> folders{root};
    size_t out = 0;  // jobs handed out whose results have not come in
    std::string lines;
    auto dispatch = [&] {
        for (auto& w : workers) {
            if (folders.empty())
                return;
            if (w->Busy.load(std::memory_order_acquire))
                continue;
            {
                std::lock_guard held(w->Lock);
                if (w->HasJob)
                    continue;
                w->Job = std::move(folders.front());
                w->HasJob = true;
                w->Busy.store(true, std::memory_order_release);
            }
            folders.pop_front();
            ++out;
            w->WakeUp.notify_one();
        }
    };
    dispatch();
    std::vector<TWorker*> taken;
    while (out > 0) {
        {
            std::unique_lock held(gInboxLock);
            gInboxSignal.wait(held, [] { return !gInbox.empty(); });
            taken.swap(gInbox);
        }
        for (TWorker* w : taken) {
            for (std::string& f : w->Results.Folders)
                folders.push_back(std::move(f));
            lines += w->Results.Lines;
            --out;
            w->Served.fetch_add(1, std::memory_order_release);
            FutexWake(w->Served);
        }
        taken.clear();
        if (lines.size() > (1 << 20)) {
            WriteAll(lines);
            lines.clear();
        }
        dispatch();
    }
    WriteAll(lines);
    for (auto& w : workers) {
        {
            std::lock_guard held(w->Lock);
            w->Stop = true;
        }
        w->WakeUp.notify_one();
    }
    for (std::thread& t : pool)
        t.join();
}

// Reads every named file, whole or its first `most` bytes, with `threads` threads taking names
// in turn from one list.
void Read(int threads, int64_t most)
{
    std::vector<std::string> names;
    std::string name;
    for (int c; (c = std::getchar()) != EOF;) {
        if (c == 0) {
            names.push_back(std::move(name));
            name.clear();
        } else {
            name += char(c);
        }
    }
    std::atomic<size_t> next{0};
    std::atomic<int64_t> total{0};
    auto body = [&] {
        int64_t bytes = 0;
        for (size_t i; (i = next.fetch_add(1)) < names.size();)
            bytes += ReadFile(AT_FDCWD, names[i].c_str(), most, 1 << 20);
        total += bytes;
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(body);
    for (std::thread& t : pool)
        t.join();
    std::printf("%zu files, %lld bytes read\n", names.size(), static_cast<long long>(total.load()));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "free" && threads > 0 && (argc == 4 || argc == 5)) {
        const std::string each = argc == 5 ? argv[4] : "";
        if (each.empty() || each == "stat" || each == "read") {
            Free(threads, argv[3],
                 each == "stat"   ? TEach::Stat
                 : each == "read" ? TEach::Read
                                  : TEach::List);
            return 0;
        }
    }
    if (mode == "handoff" && threads > 0 && argc == 4) {
        Handoff(threads, argv[3]);
        return 0;
    }
    if (mode == "read" && threads > 0 && (argc == 3 || argc == 4)) {
        Read(threads, argc == 4 ? std::atoll(argv[3]) : -1);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_floor free N DIR [stat|read] | handoff N DIR | read N [BYTES]\n");
    return 2;
}
