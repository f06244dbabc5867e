// The duplicates window deleting many large files, each with a copy that stays: the longest
// stall of the window's event loop from the command to its report, while every file and its
// copy are checked and compared byte for byte. With --trash, the command is "Select all but one
// in each set" (keeping the first) and then "Move to Trash", into a home trash made beside
// FOLDER (same file system: each move is a rename), whose .trashinfo files are then read back,
// and listed by trash-list where that desktop tool is installed.
//
//   bench_delete [--trash] FOLDER [PAIRS] [MB]
//                (run with QT_QPA_PLATFORM=offscreen; default 1000 10)
//
// FOLDER must not exist; it is filled with PAIRS pairs of equal MB-megabyte files and removed
// at the end (with the trash). The files are sparse (distinct bytes at both ends, holes
// between), so the run needs no disk space while the comparison still reads every byte.
#include "search/checkedaction.h"
#include "search/fileinfo.h"
#include "ui/duplicateform.h"
#include "ui/mainform.h"
#include "ui/statusform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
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

// The .trashinfo files of the trash in `dataHome` whose file is there too and whose Path, read
// as the desktop reads it (percent-decoded), names a file that was under `folder`.
int ReadableTrashInfos(const QString& dataHome, const QString& folder)
{
    int good = 0;
    QDirIterator it(dataHome + QStringLiteral("/Trash/info"), {QStringLiteral("*.trashinfo")},
                    QDir::Files);
    while (it.hasNext()) {
        const QString info = it.next();
        QSettings entry(info, QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Trash Info"));
        const QByteArray path =
            QByteArray::fromPercentEncoding(entry.value(QStringLiteral("Path")).toByteArray());
        const QString date = entry.value(QStringLiteral("DeletionDate")).toString();
        const QString name = it.fileName().chopped(int(qstrlen(".trashinfo")));
        if (QString::fromLocal8Bit(path).startsWith(folder + QLatin1Char('/')) &&
            QDateTime::fromString(date, Qt::ISODate).isValid() &&
            QFileInfo::exists(dataHome + QStringLiteral("/Trash/files/") + name))
            ++good;
    }
    return good;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sifterra"));
    const bool trash = argc > 1 && qstrcmp(argv[1], "--trash") == 0;
    if (trash) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_delete [--trash] FOLDER [PAIRS] [MB]\n");
        return 2;
    }
    const QByteArray folder = QByteArray(argv[1]);
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int64_t size = int64_t(argc > 3 ? std::atoi(argv[3]) : 10) << 20;
    // The trash the window moves to: a home trash of its own, on the files' file system.
    const QString dataHome = QString::fromLocal8Bit(folder) + QStringLiteral("-data");
    if (trash)
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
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

    // Settings and digests of a window of its own: the user's are neither read nor changed.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (config.path() + QStringLiteral("/cache")).toLocal8Bit());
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
            // One file of every pair, chosen here or, with --trash, by the menu's rule.
            QItemSelection chosen;
            for (int row = 0; !trash && row < dup->Files.size(); ++row) {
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
                // The command itself counts too.
                if (trash) {
                    dup->SelectAllButOneClick(TKeepRule::First);
                    dup->TrashBtClick();
                } else {
                    dup->DeleteFileBtClick();
                }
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
            // The first in path order stays: "del" sorts before "keep".
            const QLatin1String gone(trash ? "keep" : "del");
            int left = 0;
            for (const QFileInfo& f :
                 QDir(QString::fromLocal8Bit(folder)).entryInfoList(QDir::Files))
                left += f.fileName().startsWith(gone) ? 1 : 0;
            std::printf("%s %d files of %lld MB, each compared with its copy: %.1f s, %lld "
                        "timer ticks\n",
                        trash ? "selecting all but one in each set and moving to the Trash"
                              : "deleting",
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
            if (trash) {
                const int infos = ReadableTrashInfos(dataHome, QString::fromLocal8Bit(folder));
                std::printf("  in the Trash: %d files with a .trashinfo that names where each "
                            "was\n",
                            infos);
                if (infos != pairs)
                    status = 1;
                // A desktop's own look at the trash, where one is installed.
                const QString lister = QStandardPaths::findExecutable(QStringLiteral("trash-list"));
                if (!lister.isEmpty()) {
                    QProcess list;
                    list.start(lister, {});
                    list.waitForFinished(-1);
                    const qsizetype shown =
                        list.readAllStandardOutput().count(folder + "/keep");
                    std::printf("  trash-list shows %lld of them\n",
                                static_cast<long long>(shown));
                    if (shown != pairs)
                        status = 1;
                }
            }
        }
        form.close();
    }
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    if (trash)
        QDir(dataHome).removeRecursively();
    return status;
}
