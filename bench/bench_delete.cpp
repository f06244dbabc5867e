// The duplicates window deleting many large files, each with a copy that stays: the longest
// stall of the window's event loop from the command to its report, while every file and its
// copy are checked and compared byte for byte.
//
//   bench_delete FOLDER [PAIRS] [MB]     (run with QT_QPA_PLATFORM=offscreen; default 1000 10)
//
// FOLDER must not exist; it is filled with PAIRS pairs of equal MB-megabyte files and removed
// at the end. The files are sparse (distinct bytes at both ends, holes between), so the run
// needs no disk space while the comparison still reads every byte.
#include "search/fileinfo.h"
#include "ui/duplicateform.h"
#include "ui/mainform.h"
#include "ui/statusform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace sifterra;

namespace {

bool WritePair(const QByteArray& folder, int pair, int64_t size, std::mt19937& rnd)
{
    QByteArray ends(4096, '\0');
    for (char& c : ends)
        c = char(rnd());
    for (const char* side : {"keep", "del"}) {
        const QByteArray path = folder + "/" + side + QByteArray::number(pair) + ".bin";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::ftruncate(fd, off_t(size)) == 0 &&
                        ::pwrite(fd, ends.constData(), size_t(ends.size()), 0) == ends.size() &&
                        ::pwrite(fd, ends.constData(), size_t(ends.size()),
                                 off_t(size - ends.size())) == ends.size();
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sifterra"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_delete FOLDER [PAIRS] [MB]\n");
        return 2;
    }
    const QByteArray folder = QByteArray(argv[1]);
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int64_t size = int64_t(argc > 3 ? std::atoi(argv[3]) : 10) << 20;
    if (::mkdir(folder.constData(), 0755) != 0) {
        std::fprintf(stderr, "cannot create %s (it must not exist)\n", folder.constData());
        return 2;
    }
    std::mt19937 rnd(1);
    for (int i = 0; i < pairs; ++i) {
        if (!WritePair(folder, i, size, rnd)) {
            std::fprintf(stderr, "cannot write the files\n");
            return 2;
        }
    }

    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    int status = 0;
    {
        TMainForm form;
        form.show();
        form.SetStatusForm(new TStatusForm(&form));
        QStringList reports;
        form.Services.Information = [&](QWidget*, const QString& t) { reports << t; };
        form.Services.Error = [&](QWidget*, const QString& t) { reports << t; };
        form.Services.Confirm = [](QWidget*, const QString&) { return true; };
        form.FindDuplicatesCheck->setChecked(true);
        form.FolderEdit->setText(QString::fromLocal8Bit(folder));

        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QObject::connect(&form.Coordinator(), &TSearchCoordinator::ControlsReset,
                         [&](int) { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
        form.StartBtClick();
        loop.exec();
        TDuplicateForm* dup = form.DuplicateForm;
        if (!dup || dup->Files.size() != 2 * pairs) {
            std::fprintf(stderr, "the search did not find %d pairs\n", pairs);
            status = 1;
        } else {
            std::printf("search of %d files of %lld MB: %.1f s\n", 2 * pairs,
                        static_cast<long long>(size >> 20), double(clock.elapsed()) / 1000.0);
            // One file of every pair.
            QItemSelection chosen;
            for (int row = 0; row < dup->Files.size(); ++row) {
                if (dup->Files[row]->PathName.contains(QLatin1String("/del")))
                    chosen.select(dup->Model().index(row, 0), dup->Model().index(row, 0));
            }
            dup->ListView->selectionModel()->select(chosen, QItemSelectionModel::Select |
                                                                QItemSelectionModel::Rows);

            // A 10 ms timer: the largest gap between two of its ticks is the longest stall.
            qint64 lastTick = -1, longest = 0, stallAt = 0, ticks = 0, commandMs = 0;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            tick.setInterval(10);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 now = clock.elapsed();
                if (lastTick >= 0) {
                    if (now - lastTick > longest) {
                        longest = now - lastTick;
                        stallAt = lastTick;
                    }
                    ++ticks;
                }
                lastTick = now;
            });
            qint64 start = 0;
            QTimer::singleShot(50, [&] {
                start = lastTick = clock.elapsed();
                dup->DeleteFileBtClick();  // the command itself counts too
                commandMs = clock.elapsed() - start;
            });
            tick.start();
            while (reports.isEmpty())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qint64 end = clock.elapsed();
            if (end - lastTick > longest) {
                longest = end - lastTick;
                stallAt = lastTick;
            }
            int left = 0;
            for (const QFileInfo& f :
                 QDir(QString::fromLocal8Bit(folder)).entryInfoList(QDir::Files))
                left += f.fileName().startsWith(QLatin1String("del")) ? 1 : 0;
            std::printf("deleting %d files of %lld MB, each compared with its copy: %.1f s, %lld "
                        "timer ticks\n",
                        pairs, static_cast<long long>(size >> 20), double(end - start) / 1000.0,
                        static_cast<long long>(ticks));
            std::printf("  longest event-loop stall: %lld ms, from %.2f s on (target < 100 ms); "
                        "the command before its thread started: %lld ms\n",
                        static_cast<long long>(longest), double(stallAt - start) / 1000.0,
                        static_cast<long long>(commandMs));
            std::printf("  report: %s; selected files left: %d\n",
                        qPrintable(reports.first().section(QLatin1Char('\n'), 0, 0)), left);
            if (reports.first() != QLatin1String("Process completed.") || left != 0)
                status = 1;
        }
        form.close();
    }
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    return status;
}
