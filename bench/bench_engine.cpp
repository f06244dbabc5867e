// Runs one engine operation on one file, for the side-by-side timing scripts:
//   bench_engine md5 FILE          prints the digest text, like md5sum
//   bench_engine word [-i] WORD FILE   prints 1 when the file holds WORD, else 0
#include "engine/filedigest.h"
#include "engine/keyword.h"
#include "platform/text8.h"

#include <cstdio>
#include <cstring>

using namespace sifterra;

namespace {

struct TNoStop : TJobControl {
    bool Terminated() const override { return false; }
    void Progress(int) override {}
};

int Usage()
{
    std::fputs("usage: bench_engine md5 FILE | bench_engine word [-i] WORD FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    TNoStop control;
    if (argc == 3 && std::strcmp(argv[1], "md5") == 0) {
        QString text;
        const TFileResult r = CalcFileMd5(FromNativePath(argv[2]), text, control);
        std::printf("%s  %s\n", text.toLatin1().constData(), argv[2]);
        return r == TFileResult::Done ? 0 : 1;
    }
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "word") == 0) {
        const bool fold = argc == 5 && std::strcmp(argv[2], "-i") == 0;
        if (argc == 5 && !fold)
            return Usage();
        const TFileResult r = FindWordInFile(FromNativePath(argv[argc - 1]),
                                             QByteArray(argv[argc - 2]), !fold, control);
        std::printf("%d\n", r == TFileResult::Done ? 1 : 0);
        return r == TFileResult::Done || r == TFileResult::Nothing ? 0 : 1;
    }
    return Usage();
}
