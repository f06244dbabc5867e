/*
 * Turns the action options into a TActOptions and carries them out on the sets of duplicates. The
 * command line reader passes option names and values to SetActSwitch and SetActValue as it meets
 * them, then asks ActOptionsError once the last word is in. ActOnSets builds one member per
 * record, lets SelectAllButOne apply the keep rule and the protected folders, runs a
 * TCheckedAction while polling for an interrupt, and sorts the results into output lines and
 * refusals. Its TActReport feeds PrintActSummary and ActExitCode. Records and members share one
 * order, so an index in a result fits both lists.
 */
#include "app/cliactions.h"

#include "app/cliargs.h"
#include "platform/fileops.h"
#include "platform/text8.h"

#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace sifterra {

const char kActUsage[] =
    "      --act ACTION     with -d: act on every set, keeping one member: trash (the\n"
    "                       desktop's trash), delete, link (hard links) or reflink (shared\n"
    "                       storage); one line per file acted on, exit status 4 when a\n"
    "                       file was refused\n"
    "      --keep RULE      with --act: the member kept: first (in path order, the\n"
    "                       default), oldest or newest (modification time)\n"
    "      --protect DIR    with --act, repeatable: files under DIR are never acted on\n"
    "      --dry-run        with --act: print what would be done, change nothing\n";

bool SetActSwitch(const QString& name, TActOptions& act)
{
    if (name != QLatin1String("--dry-run"))
        return false;
    act.DryRun = true;
    return true;
}

bool IsActValueOption(const QString& name)
{
    return name == QLatin1String("--act") || name == QLatin1String("--keep") ||
           name == QLatin1String("--protect");
}

// Nothing returned means the value was stored; a message means `act` is unchanged. A repeated
// --act or --keep replaces the earlier value, a repeated --protect adds a folder. Names other than
// --act and --keep fall through to --protect, so callers ask IsActValueOption first.
std::optional<QString> SetActValue(const QString& name, const QString& value, TActOptions& act)
{
    if (name == QLatin1String("--act")) {
        constexpr std::pair<const char*, TActionKind> kinds[] = {{"trash", TActionKind::Trash},
                                                                 {"delete", TActionKind::Delete},
                                                                 {"link", TActionKind::Link},
                                                                 {"reflink", TActionKind::Reflink}};
        for (const auto& [text, kind] : kinds) {
            if (value == QLatin1String(text)) {
                act.Action = kind;
                return std::nullopt;
            }
        }
        return QStringLiteral("--act takes trash, delete, link or reflink, not '%1'").arg(value);
    }
    if (name == QLatin1String("--keep")) {
        constexpr std::pair<const char*, TKeepRule> rules[] = {{"first", TKeepRule::First},
                                                               {"oldest", TKeepRule::Oldest},
                                                               {"newest", TKeepRule::Newest}};
        for (const auto& [text, rule] : rules) {
            if (value == QLatin1String(text)) {
                act.Keep = rule;
                // Keep alone cannot tell "--keep first" from the default, and ActOptionsError has
                // to refuse the former when --act is missing.
                act.KeepGiven = true;
                return std::nullopt;
            }
        }
        return QStringLiteral("--keep takes first, oldest or newest, not '%1'").arg(value);
    }
    // --protect: a folder that does not exist protects nothing, so a mistyped one would let
    // the files it was meant for be acted on.
    if (!DirectoryExists(value))
        return QStringLiteral("--protect needs an existing folder, not '%1'").arg(value);
    const QByteArray resolved = ResolvedFolder(ToNativePath(value));
    // An empty result is refused here, because adding it to the list would leave an entry that
    // names no folder.
    if (resolved.isEmpty())
        return QStringLiteral("--protect: cannot resolve '%1'").arg(value);
    act.Protect << resolved;
    return std::nullopt;
}

std::optional<QString> ActOptionsError(const TActOptions& act, bool duplicates)
{
    if (act.Action && !duplicates)
        return QStringLiteral("--act needs --duplicates");
    // Without --act these options would have no effect, so each is refused instead of ignored. A
    // lone --dry-run, for example, ends in a usage error and not in an ordinary listing.
    if (!act.Action) {
        if (act.KeepGiven)
            return QStringLiteral("--keep needs --act");
        if (!act.Protect.isEmpty())
            return QStringLiteral("--protect needs --act");
        if (act.DryRun)
            return QStringLiteral("--dry-run needs --act");
    }
    return std::nullopt;
}

namespace {

// "ACTION<TAB>PATH<TAB>KEPT" (escaped as the txt list), a JSON object, or NUL-ended fields.
void AppendActionLine(QByteArray& out, TListFormat format, const char* action, const QString& path,
                      const QString& kept, int64_t bytes)
{
    switch (format) {
    case TListFormat::Json:
        // The action word is inserted unescaped, so it must need no JSON escaping; the paths get
        // their quotes from AppendJsonPath.
        out += "{\"action\": \"";
        out += action;
        out += "\", \"path\": ";
        AppendJsonPath(out, path);
        out += ", \"kept\": ";
        AppendJsonPath(out, kept);
        out += ", \"bytes\": ";
        out += QByteArray::number(qlonglong(bytes));
        out += "}\n";
        return;
    case TListFormat::Print0:
        out += action;
        // Appended as a single char: the string literal "\0" would add nothing. Each record is
        // exactly three fields, action, path and kept, with no extra NUL between records, so a
        // reader counts in threes.
        out += '\0';
        out += EncodeText8(path);
        out += '\0';
        out += EncodeText8(kept);
        out += '\0';
        return;
    case TListFormat::Txt:
    case TListFormat::Csv:
        break;
    }
    // Csv shares the txt line: no header and no size column.
    out += action;
    out += '\t';
    AppendListText(out, path);
    out += '\t';
    AppendListText(out, kept);
    out += "\r\n";
}

// Waits a little for the action (a signal is looked for between waits).
void WaitABit() { ::poll(nullptr, 0, 10); }

// The test seam of a signal during an action: with SIFTERRA_CLI_TEST_ACT_HOLD_FD naming a
// descriptor, the first file about to be changed writes one byte there and waits until the run
// is asked to stop. A test that reads the byte and sends a signal then knows that the signal
// came while a file was under way.
void HoldFirstChangeForTest(TCheckedAction& action)
{
    bool given = false;
    const int fd = qEnvironmentVariableIntValue("SIFTERRA_CLI_TEST_ACT_HOLD_FD", &given);
    if (!given)
        return;
    // The callback refers to `action`, which must therefore outlive every call; ActOnSets joins
    // the action before it goes out of scope. `held` lives inside the lambda, hence `mutable`, and
    // lets only the first call past the test below, even when the write fails.
    action.BeforeChange = [&action, fd, held = false](int) mutable {
        if (std::exchange(held, true) || ::write(fd, "h", 1) != 1)
            return;
        ::close(fd);
        while (!action.StopRequested())
            WaitABit();
    };
}

}  // namespace

TActReport ActOnSets(const QList<TFileInfo*>& sets, const TActOptions& act, TListFormat format,
                     const std::function<const TFileStamp*(const TFileInfo*)>& readStamp,
                     const TChunkSink& sink, const std::function<bool()>& interrupted)
{
    TActReport report;
    if (!act.Action || sets.isEmpty())
        return report;
    std::vector<TActionMember> members;
    members.reserve(size_t(sets.size()));
    for (const TFileInfo* f : sets) {
        // A record without a stamp gets a default one, so that the member list keeps the length
        // and order of `sets`.
        const TFileStamp* read = readStamp(f);
        members.push_back({ToNativePath(f->PathName), read ? *read : TFileStamp{}, f->Hash, false});
    }
    SelectAllButOne(members, act.Keep, act.Protect);

    TCheckedAction action(*act.Action, std::move(members), act.DryRun);
    // Set before Start, so that the callback is in place when the first file comes up.
    HoldFirstChangeForTest(action);
    action.Start();
    while (!action.Finished()) {
        // Once the interrupt is seen it is not asked for again and Stop is called once. The loop
        // still runs on until the action has finished, so a file under way is waited for.
        if (!report.Interrupted && interrupted()) {
            report.Interrupted = true;
            action.Stop();
        }
        WaitABit();
    }
    action.Join();
    // Asked once more, for a signal that came after the last check in the loop. The exit status
    // then says interrupted even if the action got through its files.
    if (!report.Interrupted && interrupted())
        report.Interrupted = true;

    QByteArray out;
    const char* name = ActionName(*act.Action);
    for (const TActionResult& r : action.Results()) {
        const TFileInfo* f = sets[r.Member];
        if (r.Outcome == TActionOutcome::Done) {
            ++report.Acted;
            // The members were moved into the action, so the size is read back from there.
            const int64_t bytes = action.Members()[size_t(r.Member)].Stamp.Size;
            report.Freed += bytes;
            AppendActionLine(out, format, name, f->PathName, sets[r.Kept]->PathName, bytes);
            continue;
        }
        if (r.Outcome == TActionOutcome::Stopped)
            continue;  // not tried: the run was interrupted
        ++report.Refused;
        // The name goes through AppendListText, so a line break in it cannot split the message
        // over two lines.
        QByteArray line = "Not done (";
        AppendListText(line, f->PathName);
        line += "): " + ActionRefusalText(r) + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    std::fflush(stderr);
    if (!out.isEmpty())
        sink(out);
    return report;
}

void PrintActSummary(const TActReport& report)
{
    std::fprintf(stderr, "Acted on %d files, freed %lld bytes; refused %d\n", report.Acted,
                 static_cast<long long>(report.Freed), report.Refused);
}

// An interrupt outranks everything. A refusal replaces only 0 and 3: code 3 with two refusals
// gives 4, while code 1, a list that could not be written, stays 1.
int ActExitCode(int code, const TActReport& report)
{
    if (report.Interrupted)
        return kExitInterrupted;
    if (report.Refused > 0 && (code == kExitOk || code == kExitUnreadable))
        return kExitIncomplete;
    return code;
}

}  // namespace sifterra
