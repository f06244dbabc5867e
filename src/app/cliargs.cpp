/*
 * Reads the command line into a TCliOptions, or ends with an exit status. ParseArgs runs a
 * TArgReader, whose Read goes through the words once: SplitWord cuts a word into option names and
 * perhaps a glued value, and ReadOption sets a switch or fetches a value and stores it.
 * Combinations and the folder are checked only after the last word, so the order of options does
 * not matter there. Throughout, an empty optional<int> means carry on, and a number is the status
 * to exit with, its message already printed.
 */
#include "app/cliargs.h"

#include "platform/fileops.h"
#include "platform/text8.h"
#include "search/listexport.h"
#include "search/ordering.h"

#include <cstdio>
#include <utility>

namespace sifterra {

namespace {

// The "@ACT@" marker is replaced by kActUsage when the help is printed. It has no line break of
// its own because that text ends with one. Options are not derived from this text, so a new one
// has to be added both here and in the code below.
const char kUsage[] =
    "Usage: sifterra-cli [OPTIONS] FOLDER\n"
    "Find files under FOLDER by a name mask, optionally only those holding a word, optionally\n"
    "grouping identical files by MD5.\n"
    "\n"
    "  -m, --mask MASK      file-name mask: '*' any run, '?' one character, case ignored;\n"
    "                       \"*.*\" (the default) matches every name; no '/' (names, not paths);\n"
    "                       several masks joined by ';' (\"*.jpg;*.png\") match any of them\n"
    "  -n, --no-subfolders  scan FOLDER only\n"
    "  -x, --one-file-system  do not descend into folders on another file system\n"
    "  -w, --word WORD      keep only files whose bytes contain WORD (UTF-8)\n"
    "  -i, --ignore-case    with --word: A-Z match in either case; other bytes exactly\n"
    "  -d, --duplicates     print the sets of identical files instead of the list\n"
    "  -t, --threads N      at most N worker threads, 1 to 100 (default 16)\n"
    "  -s, --sort KEY       order the list by name, size or path, ties by full path\n"
    "                       (default: order of arrival, printed as found); not with -d\n"
    "  -f, --format FMT     txt: one full path per line (default); csv: tab-delimited table;\n"
    "                       json: JSON Lines, names exact. In txt and csv a TAB, CR, LF or\n"
    "                       backslash in a name is written as \\t, \\r, \\n or \\\\\n"
    "  -0, --print0         each full path followed by a NUL byte, names exact (with -d one\n"
    "                       more NUL after each set); not with --format\n"
    "  -o, --output FILE    write the list to FILE instead of standard output ('-': stdout),\n"
    "                       replacing it only when the run ends normally; /dev/stdout and\n"
    "                       /dev/fd/N are written to as that descriptor\n"
    "  -q, --quiet          no progress line and no summary\n"
    "      --no-cache       neither read nor write the digest cache (~/.cache/sifterra)\n"
    "@ACT@"
    "  -h, --help           show this help\n"
    "      --version        show the version\n"
    "\n"
    "Exit status: 0 done, 1 the list could not be written, 2 usage error, 3 done but\n"
    "something could not be read (a \"Cannot open\" or \"Cannot read\" line), 4 not all\n"
    "could be searched (no worker could run), 130 interrupted.\n";

// Prints the message and hands back the status, so that callers can return the call itself. The
// message is passed as an argument and not as the format, so a '%' in a file name does no harm.
int UsageError(const QString& message)
{
    std::fprintf(stderr, "sifterra-cli: %s\n", EncodeText8(message).constData());
    return kExitUsage;
}

bool Is(const QString& name, const char* shortName, const char* longName)
{
    return name == QLatin1String(shortName) || name == QLatin1String(longName);
}

// The options that take a value.
constexpr std::pair<const char*, const char*> kValueOptions[] = {
    {"-m", "--mask"}, {"-w", "--word"},   {"-t", "--threads"},
    {"-s", "--sort"}, {"-f", "--format"}, {"-o", "--output"},
    {"", "--act"},    {"", "--keep"},     {"", "--protect"},
};

bool TakesValue(const QString& name)
{
    for (const auto& [shortName, longName] : kValueOptions) {
        if (Is(name, shortName, longName))
            return true;
    }
    return false;
}

// The value of a word that names one of a few choices; nothing for any other word.
template <class T, size_t N>
std::optional<T> Choice(const QString& word, const std::pair<const char*, T> (&choices)[N])
{
    // The comparison is exact, so "JSON" is not taken for "json".
    for (const auto& [text, value] : choices) {
        if (word == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

// One pass over the words of the command line, left to right.
class TArgReader {
public:
    TArgReader(const QStringList& args, TCliOptions& opt) : FArgs(args), FOpt(opt) {}
    std::optional<int> Read();

private:
    void SplitWord(QString word);
    std::optional<int> ReadOption(const QString& name);
    bool SetSwitch(const QString& name);
    std::optional<QString> TakeValue();
    std::optional<int> SetValue(const QString& name, const QString& value);
    std::optional<int> TakeFolder();

    const QStringList& FArgs;
    // Filled in as the words are read, so after a usage error it may hold part of the settings.
    TCliOptions& FOpt;
    qsizetype FAt = 1;  // the word being read
    QStringList FPositional;
    // The option names of the word being read, and the value glued to it.
    QStringList FNames;
    std::optional<QString> FInlineValue;
    // Kept apart from FOpt.Format until the end: the format alone would not show that --print0 and
    // --format were both given, nor that --format named the default.
    bool FPrint0 = false;
    bool FFormatGiven = false;
};

std::optional<int> TArgReader::Read()
{
    bool optionsDone = false;
    for (FAt = 1; FAt < FArgs.size(); ++FAt) {
        const QString& arg = FArgs[FAt];
        // A lone "-" counts as a positional word. After "--" so does everything, including a
        // second "--", since this test comes first.
        if (optionsDone || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            FPositional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsDone = true;
            continue;
        }
        SplitWord(arg);
        // as_const keeps the list from detaching, and the loop variable is a reference, so the
        // address comparison below really finds the last element.
        for (const QString& name : std::as_const(FNames)) {
            if (const std::optional<int> code = ReadOption(name))
                return code;
            // A glued value belongs to the word's last option ("-qmX" is -q -m X); left over
            // after it, that option took none.
            if (FInlineValue && &name == &FNames.constLast())
                return UsageError(QStringLiteral("option %1 takes no value").arg(name));
        }
    }
    // Options that contradict each other are refused rather than one silently winning.
    if (FPrint0 && FFormatGiven)
        return UsageError(QStringLiteral("--print0 and --format cannot be given together"));
    // A SortColumn of zero or more counts as --sort having been given.
    if (FOpt.SortColumn >= 0 && FOpt.Duplicates)
        return UsageError(
            QStringLiteral("--sort does not apply to --duplicates (sets have their own order)"));
    if (FPrint0)
        FOpt.Format = TListFormat::Print0;
    // Asked only now, because "--act trash -d" is valid although -d comes after --act.
    if (const std::optional<QString> error = ActOptionsError(FOpt.Act, FOpt.Duplicates))
        return UsageError(*error);
    return TakeFolder();
}

// Short options may be grouped ("-qd") and take a value glued or as the next word; a long one
// takes it after '=' or as the next word.
void TArgReader::SplitWord(QString word)
{
    FNames.clear();
    FInlineValue.reset();
    if (word.startsWith(QLatin1String("--"))) {
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        // Only the first '=' splits: "--word=a=b" gives the value "a=b". "--word=" gives an empty
        // value, which is still a value, so the next word is not taken.
        if (eq > 0) {
            FInlineValue = word.mid(eq + 1);
            word = word.left(eq);
        }
        FNames << word;
        return;
    }
    // Read passes on neither "-" nor "--", so at least one name comes out, which its use of
    // constLast relies on. "-dt4" becomes -d and -t with the value "4"; in "-dt" nothing is glued,
    // and TakeValue turns to the next word.
    for (qsizetype k = 1; k < word.size(); ++k) {
        FNames << QStringLiteral("-") + word[k];
        // These are the short options that take a value. Were 't' missing, "-t4" would be read as
        // the two options -t and -4.
        if (QStringLiteral("mwtsfo").contains(word[k]) && k + 1 < word.size()) {
            FInlineValue = word.mid(k + 1);
            break;
        }
    }
}

std::optional<int> TArgReader::ReadOption(const QString& name)
{
    if (Is(name, "-h", "--help")) {
        // Help and version return at once with status 0, so later words are not read, even wrong
        // ones; a mistake in an earlier word has already ended the run.
        std::fputs(QByteArray(kUsage).replace("@ACT@", QByteArray(kActUsage)).constData(), stdout);
        return kExitOk;
    }
    if (name == QLatin1String("--version")) {
        std::printf("sifterra-cli %s\n", SIFTERRA_VERSION);
        return kExitOk;
    }
    if (SetSwitch(name))
        return std::nullopt;
    // Checked before TakeValue, so an unknown option is reported as such and does not swallow the
    // next word.
    if (!TakesValue(name))
        return UsageError(QStringLiteral("unknown option '%1' (see --help)").arg(name));
    const std::optional<QString> value = TakeValue();
    if (!value)
        return UsageError(QStringLiteral("option %1 needs a value").arg(name));
    return SetValue(name, *value);
}

// False when `name` is no option without a value.
bool TArgReader::SetSwitch(const QString& name)
{
    // For the action switch the condition itself does the work, which is why its branch is empty.
    // Repeating a switch changes nothing.
    if (Is(name, "-n", "--no-subfolders"))
        FOpt.SubFolders = false;
    else if (Is(name, "-i", "--ignore-case"))
        FOpt.IgnoreCase = true;
    else if (Is(name, "-d", "--duplicates"))
        FOpt.Duplicates = true;
    else if (Is(name, "-q", "--quiet"))
        FOpt.Quiet = true;
    else if (Is(name, "-x", "--one-file-system"))
        FOpt.OneFileSystem = true;
    else if (Is(name, "-0", "--print0"))
        FPrint0 = true;
    else if (SetActSwitch(name, FOpt.Act)) {
    } else if (name == QLatin1String("--no-cache")) {
        FOpt.DigestCache = false;
    } else
        return false;
    return true;
}

// The value glued to the word, else the next word.
std::optional<QString> TArgReader::TakeValue()
{
    // Taking the value also empties FInlineValue; otherwise Read would complain that the option
    // takes no value.
    if (FInlineValue)
        return std::exchange(FInlineValue, std::nullopt);
    // FAt moves on so that Read does not see the word again. The word is taken whatever it looks
    // like: "-w -x" searches for "-x", and "-o -" reaches SetValue as "-".
    if (FAt + 1 < FArgs.size())
        return FArgs[++FAt];
    return std::nullopt;
}

// Gets only names that TakesValue accepted, which is why the last branch can take --output without
// testing for it. An option given twice keeps its last value, except --protect, which collects
// folders.
std::optional<int> TArgReader::SetValue(const QString& name, const QString& value)
{
    if (IsActValueOption(name)) {
        const std::optional<QString> error = SetActValue(name, value, FOpt.Act);
        return error ? std::optional<int>(UsageError(*error)) : std::nullopt;
    }
    if (Is(name, "-m", "--mask")) {
        if (value.contains(QLatin1Char('/')))
            return UsageError(
                QStringLiteral("a mask matches file names, not paths: '%1' holds '/'").arg(value));
        FOpt.Mask = value;
    } else if (Is(name, "-w", "--word")) {
        FOpt.Word = value;
    } else if (Is(name, "-t", "--threads")) {
        bool ok = false;
        const int n = value.toInt(&ok, 10);
        // `ok` is false for text that is no decimal number or does not fit an int, so "4d" and
        // "0x10" are refused along with 0 and 101.
        if (!ok || n < 1 || n > 100)
            return UsageError(
                QStringLiteral("--threads takes a whole number from 1 to 100, not '%1'")
                    .arg(value));
        FOpt.Threads = n;
    } else if (Is(name, "-s", "--sort")) {
        constexpr std::pair<const char*, int> sorts[] = {
            {"name", kSortByName}, {"size", kSortBySize}, {"path", kSortByPath}};
        const std::optional<int> column = Choice(value, sorts);
        if (!column)
            return UsageError(
                QStringLiteral("--sort takes name, size or path, not '%1'").arg(value));
        FOpt.SortColumn = *column;
    } else if (Is(name, "-f", "--format")) {
        constexpr std::pair<const char*, TListFormat> formats[] = {
            {"txt", TListFormat::Txt}, {"csv", TListFormat::Csv}, {"json", TListFormat::Json}};
        const std::optional<TListFormat> format = Choice(value, formats);
        if (!format)
            return UsageError(
                QStringLiteral("--format takes txt, csv or json, not '%1'").arg(value));
        FOpt.Format = *format;
        FFormatGiven = true;
    } else {
        // An empty Output stands for standard output, so an empty name, as from "--output=", is
        // refused and not quietly taken for "-".
        if (value.isEmpty())
            return UsageError(QStringLiteral("--output needs a file name"));
        // "-" is standard output; "./-" names a file called "-".
        FOpt.Output = value == QLatin1String("-") ? QString() : value;
    }
    return std::nullopt;
}

// Exactly one FOLDER, and a folder.
std::optional<int> TArgReader::TakeFolder()
{
    // Runs last, so a bad option or combination is reported before a missing folder. With too many
    // folders the message names the second one.
    if (FPositional.isEmpty())
        return UsageError(QStringLiteral("missing FOLDER (see --help)"));
    if (FPositional.size() > 1)
        return UsageError(
            QStringLiteral("only one FOLDER may be given, not '%1'").arg(FPositional[1]));
    FOpt.Folder = FPositional[0];
    if (!DirectoryExists(FOpt.Folder))
        return UsageError(QStringLiteral("'%1' is not a folder").arg(FOpt.Folder));
    return std::nullopt;
}

}  // namespace

// Without a result, `opt` is complete and its folder exists. Otherwise the caller exits with the
// number: 0 after --help or --version, the usage status after an error. The reader holds
// references to both arguments, but lives only for this statement.
std::optional<int> ParseArgs(const QStringList& args, TCliOptions& opt)
{
    return TArgReader(args, opt).Read();
}

}  // namespace sifterra
