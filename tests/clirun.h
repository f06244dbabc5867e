#pragma once
// Running the built sifterra-cli from a test: to the end with its output collected, or spawned
// with its standard streams on given descriptors, and what the system says it is doing.

#include "platform/text8.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sifterra::test {

struct TRun {
    int Code = -1;
    QByteArray Out, Err;
};

// Root passes every permission check: where a test needs "no right" to mean something, the
// program runs as nobody (the tree must then be open to others).
inline void BecomeNobody()
{
    if (::getuid() != 0)
        return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(99);
}

inline void StartCli(QProcess& p, const QStringList& args, const QString& workDir = {})
{
    p.setProgram(QStringLiteral(SIFTERRA_CLI));
    p.setArguments(args);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start();
    ASSERT_TRUE(p.waitForStarted(-1)) << p.errorString().toStdString();
}

// Waits for the end, at most `seconds` when given (then the program is killed and the test
// fails: a limit that only keeps a hang from hanging the suite).
inline TRun FinishCli(QProcess& p, int seconds = -1)
{
    TRun r;
    if (!p.waitForFinished(seconds < 0 ? -1 : seconds * 1000)) {
        p.kill();
        p.waitForFinished(-1);
        ADD_FAILURE() << "sifterra-cli did not end within " << seconds << " s";
        return r;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "sifterra-cli did not exit normally";
        return r;
    }
    r.Code = p.exitCode();
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

inline TRun RunCli(const QStringList& args, const QString& workDir = {})
{
    QProcess p;
    StartCli(p, args, workDir);
    return FinishCli(p);
}

// Started, or run to the end, in the environment given.
inline void StartCli(QProcess& p, const QStringList& args, const QProcessEnvironment& env)
{
    p.setProcessEnvironment(env);
    StartCli(p, args);
}

inline TRun RunCli(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    StartCli(p, args, env);
    return FinishCli(p);
}

// The same as nobody, where the test runs as root.
inline TRun RunCliAsNobody(const QStringList& args)
{
    QProcess p;
    p.setChildProcessModifier(BecomeNobody);
    StartCli(p, args);
    TRun r = FinishCli(p);
    EXPECT_NE(r.Code, 99) << "could not become nobody";
    return r;
}

// Starts the CLI with its standard output on `outFd` (-1: closed) and standard error on errFd.
inline pid_t SpawnCli(const QStringList& args, int outFd, int errFd)
{
    std::vector<QByteArray> bytes{QByteArray(SIFTERRA_CLI)};
    for (const QString& a : args)
        bytes.push_back(ToNativePath(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd < 0)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code, or -1 when it has not ended in `seconds` (then it is killed). The limit only
// keeps a hang from hanging the suite.
inline int WaitForExit(pid_t pid, int seconds = 120)
{
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Whether the program's main thread waits to write its list: in write() on its standard output,
// or in poll() for room in an output (a pollfd that waits for POLLOUT, read from its memory).
inline bool BlockedInWriteToStdout(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return false;
    if (fields[0] == QByteArray::number(SYS_write))
        return fields[1] == "0x1";
    if (fields[0] != QByteArray::number(SYS_poll))
        return false;
    bool ok = false;
    const quintptr at = fields[1].mid(2).toULongLong(&ok, 16);
    pollfd first{};
    const iovec local{&first, sizeof first};
    const iovec remote{reinterpret_cast<void*>(at), sizeof first};
    return ok && ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(sizeof first) &&
           first.events == POLLOUT;
}

// Waits until the program's main thread is blocked writing its list; false if it never is (a
// limit that only keeps a broken build from hanging the suite).
inline bool WaitUntilBlockedInWriteToStdout(pid_t pid)
{
    for (int i = 0; i < 120000; ++i) {
        if (BlockedInWriteToStdout(pid))
            return true;
        ::usleep(1000);
    }
    return false;
}

// Waits until the pipe whose read end this is holds so much that no further write of a line fits.
inline bool WaitUntilPipeIsFull(int readFd)
{
    const int capacity = ::fcntl(readFd, F_GETPIPE_SZ);
    for (int i = 0; i < 120000; ++i) {
        int held = 0;
        if (::ioctl(readFd, FIONREAD, &held) == 0 && held > capacity - PIPE_BUF)
            return true;
        ::usleep(1000);
    }
    return false;
}

}  // namespace sifterra::test
