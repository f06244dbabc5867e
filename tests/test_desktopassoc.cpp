/*
 * Tests how the default browser is found and started on a freedesktop system, without touching the
 * real desktop settings. TDesktop builds a small desktop of folders, lists, desktop files and
 * programs in a temporary tree and points the XDG variables at it; a test fills it first and only
 * then asks the store. The first test compares the command template the store presents, the second
 * the program and arguments handed to a recording launcher, and the third runs a real script as
 * the browser. The last test needs no desktop: it checks the signal state of a program started by
 * TDetachedLauncher.
 */
#include "platform/desktopassoc.h"
#include "web/extensioninfo.h"

#include "test_web.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace sifterra;

namespace {

// A desktop in a temporary folder: the XDG variables point into it while the object lives,
// and are put back afterwards. Programs bin/web, bin/web2, bin/sys and bin/cached exist.
class TDesktop {
public:
    // Lays out an empty desktop: folders and programs exist, but no list and no desktop file, so a
    // lookup finds nothing until a test adds them.
    TDesktop()
    {
        for (const char* dir :
             {"config", "data/applications", "etc", "share1/applications", "share2/applications"})
            QDir().mkpath(FTree.Path(dir));
        Set("XDG_CONFIG_HOME", Root() + "config");
        Set("XDG_DATA_HOME", Root() + "data");
        Set("XDG_CONFIG_DIRS", Root() + "etc");
        // Two data folders, share1 ranking before share2, with a relative entry between them that
        // must be skipped without losing the one after it.
        Set("XDG_DATA_DIRS", Root() + "share1:relative/ignored:" + Root() + "share2");
        // Without this the tester's own desktop name would decide which desktop-specific lists are
        // looked for.
        Set("XDG_CURRENT_DESKTOP", std::nullopt);
        for (const char* name : {"web", "web2", "sys", "cached"})
            MakeProgram(QByteArray("bin/") + name, "#!/bin/sh\n");
    }

    // Ends with "/", so callers append a relative path directly. These are native bytes, as the
    // variables and desktop files need; Path() gives the QString form.
    QByteArray Root() const { return FTree.NativeRoot(); }
    QString Path(const QByteArray& rel) const { return FTree.Path(rel); }

    void Set(const char* name, const std::optional<QByteArray>& value) { FEnv.Set(name, value); }
    // Makes the parent folders first, so a case can name a nested path such as
    // share1/applications/vendor/web.desktop without preparing it.
    void Write(const QByteArray& rel, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(FTree.Path(rel)).path());
        FTree.WriteFile(rel, content);
    }
    void MakeProgram(const QByteArray& rel, const QByteArray& content)
    {
        Write(rel, content);
        // The owner's execute bit is what makes the file count as a program; the content alone
        // would not.
        QFile::setPermissions(FTree.Path(rel),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The exec text goes in as it stands, so the caller does any quoting or escaping. The extra
    // text follows in the same group and must end its own lines, as "Hidden=true\n" does.
    void Desktop(const QByteArray& rel, const QByteArray& exec, const QByteArray& extra = "")
    {
        Write(rel, "[Desktop Entry]\nType=Application\nName=Web\nExec=" + exec + "\n" + extra);
    }
    // A desktop file whose Exec runs bin/<program> with the address.
    void Runs(const QByteArray& rel, const QByteArray& program, const QByteArray& extra = "")
    {
        Desktop(rel, Root() + "bin/" + program + " %u", extra);
    }
    // Writes the wanted ids among decoys: other.desktop in another group and x.desktop under
    // another type, neither of which is installed. With the group "MIME Cache" the same layout
    // serves as a mimeinfo.cache.
    void Defaults(const QByteArray& rel, const QByteArray& ids,
                  const QByteArray& group = "Default Applications")
    {
        Write(rel, "[Added Associations]\ntext/html=other.desktop;\n[" + group +
                       "]\ntext/plain=x.desktop\ntext/html=" + ids + "\n");
    }
    // The template the store presents for a desktop file made by Runs().
    QString TemplateOf(const char* program) const { return Path("bin/") + program + " \"%1\""; }

private:
    test::TTestTree FTree;
    // Declared after the tree, so it is destroyed first: the variables are put back before the
    // folders they point into go.
    test::TEnvOverrides FEnv;
};

}  // namespace

// Each case installs programs under different names, so the template that comes back tells which
// list and which desktop file won.
TEST(DesktopAssoc, PresentsTheDefaultBrowserInOrderOfPreference)
{
    struct Case {
        const char* what;
        // Runs on a fresh desktop; the order in which it writes files carries no meaning, only
        // their places do.
        std::function<void(TDesktop&)> setup;
        const char* expected;  // the program whose template wins; nullptr: nothing known
    };
    const Case cases[] = {
        {"nothing chosen", [](TDesktop&) {}, nullptr},
        {"the user's choice",
         [](TDesktop& d) {
             d.Runs("data/applications/web.desktop", "web");
             d.Defaults("config/mimeapps.list", "web.desktop");
         },
         "web"},
        {"an uninstalled choice is passed over",
         [](TDesktop& d) {
             // Only web2.desktop is installed, so the first id of the list, gone.desktop, has to
             // be skipped rather than end the search.
             d.Runs("share2/applications/web2.desktop", "web2");
             d.Defaults("config/mimeapps.list", "gone.desktop;web2.desktop;");
         },
         "web2"},
        {"the user's choice beats the system's",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/sys.desktop", "sys");
             d.Defaults("etc/mimeapps.list", "sys.desktop");
             d.Defaults("config/mimeapps.list", "web.desktop");
         },
         "web"},
        {"the system's choice",
         [](TDesktop& d) {
             d.Runs("share1/applications/sys.desktop", "sys");
             d.Defaults("etc/mimeapps.list", "sys.desktop");
         },
         "sys"},
        {"the system's choice in a data folder",
         [](TDesktop& d) {
             d.Runs("share1/applications/sys.desktop", "sys");
             // The list lies in share2 but the desktop file in share1: an id is looked up in all
             // the data folders, not just beside the list that names it.
             d.Defaults("share2/applications/mimeapps.list", "sys.desktop");
         },
         "sys"},
        {"the user's list in the older place",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/sys.desktop", "sys");
             // Both programs are installed in the same folder, so only the rank of the lists
             // decides: the one in the user's data folder comes before the one in etc.
             d.Defaults("data/applications/mimeapps.list", "web.desktop");
             d.Defaults("etc/mimeapps.list", "sys.desktop");
         },
         "web"},
        {"the desktop's own list first",
         [](TDesktop& d) {
             // Two desktop names, of which the first has no list. The second, Test, leads to
             // test-mimeapps.list in lower case, which beats the plain list beside it.
             d.Set("XDG_CURRENT_DESKTOP", "Other:Test");
             d.Runs("data/applications/web.desktop", "web");
             d.Runs("data/applications/web2.desktop", "web2");
             d.Defaults("config/mimeapps.list", "web.desktop");
             d.Defaults("config/test-mimeapps.list", "web2.desktop");
         },
         "web2"},
        {"installed handlers when no list chooses",
         [](TDesktop& d) {
             d.Runs("share2/applications/cached.desktop", "cached");
             // No mimeapps.list exists here, so the search gets as far as the cache, where the
             // missing gone.desktop is skipped as in a list.
             d.Defaults("share2/applications/mimeinfo.cache", "gone.desktop;cached.desktop;",
                        "MIME Cache");
         },
         "cached"},
        {"a hidden desktop file is removed",
         [](TDesktop& d) {
             // Hidden=true in the user's folder also masks the visible web.desktop in share1, so
             // the id counts as not installed and the next one, web2.desktop, is taken.
             d.Runs("data/applications/web.desktop", "web", "Hidden=true\n");
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/web2.desktop", "web2");
             d.Defaults("config/mimeapps.list", "web.desktop;web2.desktop");
         },
         "web2"},
        {"the user's desktop file hides the system's",
         [](TDesktop& d) {
             // The same id runs web2 here and web in share1, so the result shows which of the two
             // files was read.
             d.Runs("data/applications/web.desktop", "web2");
             d.Runs("share1/applications/web.desktop", "web");
             d.Defaults("config/mimeapps.list", "web.desktop");
         },
         "web2"},
        {"a desktop file in a sub-folder",
         [](TDesktop& d) {
             // A sub-folder becomes part of the id with "-" in place of "/": vendor/web.desktop is
             // named vendor-web.desktop.
             d.Runs("share1/applications/vendor/web.desktop", "web");
             d.Defaults("config/mimeapps.list", "vendor-web.desktop");
         },
         "web"},
        {"ids are names, not paths",
         [](TDesktop& d) {
             // This file is where "../web.desktop" would lead from data/applications, so a lookup
             // that joined the id to the folder as a path would find it.
             d.Runs("data/web.desktop", "web");
             d.Defaults("config/mimeapps.list", "../web.desktop");
         },
         nullptr},
        {"a refused Exec line passes to the next choice of the same list",
         [](TDesktop& d) {
             // The "%%" stands for a literal percent sign, which makes the store refuse the whole
             // Exec line although the program exists.
             d.Desktop("data/applications/web.desktop", d.Root() + "bin/web 100%% %u");
             d.Runs("data/applications/web2.desktop", "web2");
             d.Defaults("config/mimeapps.list", "web.desktop;web2.desktop");
         },
         "web2"},
        {"a refused system default passes to the next list",
         [](TDesktop& d) {
             d.Desktop("share1/applications/sys.desktop", d.Root() + "bin/sys 100%% %u");
             d.Runs("share1/applications/web2.desktop", "web2");
             d.Defaults("etc/mimeapps.list", "sys.desktop");
             d.Defaults("share2/applications/mimeapps.list", "web2.desktop");
         },
         "web2"},
        {"added associations when no default is installed",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             // Written by hand because Defaults() would add its own text/html line under Added
             // Associations.
             d.Write("config/mimeapps.list",
                     "[Default Applications]\ntext/html=gone.desktop\n"
                     "[Added Associations]\ntext/plain=x.desktop\ntext/html=web.desktop;\n");
         },
         "web"},
        {"every list's default comes before any added association",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/sys.desktop", "sys");
             d.Write("config/mimeapps.list", "[Added Associations]\ntext/html=web.desktop\n");
             // This list ranks below the user's, yet its default wins: defaults are sought through
             // all the lists before added associations are considered.
             d.Defaults("share2/applications/mimeapps.list", "sys.desktop");
         },
         "sys"},
        {"added associations in the order of the lists",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/web2.desktop", "web2");
             d.Write("share1/applications/mimeapps.list",
                     "[Added Associations]\ntext/html=web.desktop\n");
             // The list in etc ranks above the one in share1, so its second id wins over
             // web.desktop once gone.desktop is skipped.
             d.Write("etc/mimeapps.list",
                     "[Added Associations]\ntext/html=gone.desktop;web2.desktop\n");
         },
         "web2"},
        {"removed associations are passed over",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Runs("share1/applications/web2.desktop", "web2");
             d.Runs("share1/applications/cached.desktop", "cached");
             // The removal stands in a higher list than the association in etc, so web.desktop is
             // dropped there and web2.desktop is the first left.
             d.Write("config/mimeapps.list",
                     "[Removed Associations]\ntext/html=web.desktop;cached.desktop\n");
             d.Write("etc/mimeapps.list",
                     "[Added Associations]\ntext/html=web.desktop;web2.desktop\n");
             d.Defaults("share1/applications/mimeinfo.cache", "cached.desktop", "MIME Cache");
         },
         "web2"},
        {"a removal in the cache's own folder hides it there",
         [](TDesktop& d) {
             d.Runs("share1/applications/cached.desktop", "cached");
             d.Runs("share1/applications/web2.desktop", "web2");
             d.Write("share1/applications/mimeapps.list",
                     "[Removed Associations]\ntext/html=cached.desktop\n");
             d.Defaults("share1/applications/mimeinfo.cache", "cached.desktop;web2.desktop",
                        "MIME Cache");
         },
         "web2"},
        {"a removal in a lower list leaves a higher list's association",
         [](TDesktop& d) {
             d.Runs("share1/applications/web.desktop", "web");
             d.Write("config/mimeapps.list", "[Added Associations]\ntext/html=web.desktop\n");
             // A removal does not reach upwards: the list in share2 ranks below the user's, whose
             // association therefore stands.
             d.Write("share2/applications/mimeapps.list",
                     "[Removed Associations]\ntext/html=web.desktop\n");
         },
         "web"},
        {"a refused Exec line in the cache passes to the next handler",
         [](TDesktop& d) {
             d.Desktop("share1/applications/web.desktop", d.Root() + "bin/web 100%% %u");
             d.Runs("share2/applications/cached.desktop", "cached");
             d.Defaults("share1/applications/mimeinfo.cache", "web.desktop", "MIME Cache");
             d.Defaults("share2/applications/mimeinfo.cache", "cached.desktop", "MIME Cache");
         },
         "cached"},
        {"a choice the template cannot carry falls through",
         [](TDesktop& d) {
             // Unlike the cases above with a second id in the same list, the user's list has
             // nothing else to offer, so the search goes on to the system's list.
             d.Desktop("data/applications/web.desktop", d.Root() + "bin/web 100%% %u");
             d.Runs("share1/applications/sys.desktop", "sys");
             d.Defaults("config/mimeapps.list", "web.desktop");
             d.Defaults("etc/mimeapps.list", "sys.desktop");
         },
         "sys"},
    };
    for (const Case& c : cases) {
        // A new desktop for each case, so no list or program from an earlier one can answer. The
        // store is made after the setup and so finds the finished files.
        TDesktop desktop;
        c.setup(desktop);
        const TDesktopRegistryStore store;
        // The lists speak of text/html and never of ".htm", so the lookup also depends on the
        // extension being mapped to that type.
        const TExtensionInfo info = GetExtensionInfo(store, ".htm");
        EXPECT_EQ(info.Known, c.expected != nullptr) << c.what;
        // When nothing is known the command must be empty too, not a leftover of a refused choice.
        EXPECT_EQ(info.Command, c.expected ? desktop.TemplateOf(c.expected) : QString()) << c.what;
    }
}

// Checks how an Exec line is split, unescaped and filled with the address, by comparing exact
// argument lists.
TEST(DesktopAssoc, StartsWhatTheExecLineSays)
{
    struct Case {
        const char* what;
        QByteArray exec;      // "{T}" stands for the temporary folder, with its "/"
        QStringList started;  // program, then arguments, "@" for the address; empty: nothing
    };
    // Escapes are undone in two passes, first those of the desktop file's value, then those of the
    // quoted argument: \\" becomes \" and then a plain quote. Because the first pass precedes the
    // splitting, web\s--flag becomes a program and a separate argument.
    const Case cases[] = {
        {"address", "{T}bin/web %u", {"{T}bin/web", "@"}},
        {"flags before", "{T}bin/web --new-window %U", {"{T}bin/web", "--new-window", "@"}},
        {"program with a blank", R"("{T}my bin/web" %f)", {"{T}my bin/web", "@"}},
        {"quoted argument with escapes",
         R"({T}bin/web "--title=A \\"big\\" \\$one" %u)",
         {"{T}bin/web", R"(--title=A "big" $one)", "@"}},
        {"other field codes dropped", "{T}bin/web %i %c %k %u", {"{T}bin/web", "@"}},
        {"a second address dropped", "{T}bin/web %u %F", {"{T}bin/web", "@"}},
        {"address inside an argument", "{T}bin/web --app=%u/end", {"{T}bin/web", "--app=@/end"}},
        {"no field code", "{T}bin/web -x", {"{T}bin/web", "-x", "@"}},
        {"value escapes", R"({T}bin/web\s--flag %u)", {"{T}bin/web", "--flag", "@"}},
        {"empty argument kept", R"({T}bin/web "" %u)", {"{T}bin/web", "", "@"}},
        {"bare name on the PATH", "web %u", {"{T}bin/web", "@"}},
        {"a literal percent", "{T}bin/web 100%% %u", {}},
        {"a marker character", "{T}bin/web a|b %u", {}},
        {"not a field code", "{T}bin/web 50% off %u", {}},
        {"blank after the address", R"({T}bin/web --app=%u"/a b")", {}},
        {"address as the program", "%u", {}},
        {"no such program", "{T}bin/none %u", {}},
        {"empty", "", {}},
    };
    // Holds blanks, quotes, shell syntax and things that look like template markers; all of it
    // must arrive unchanged within one argument.
    const QString address = R"(https://sifterra.example/a b?q="x";$(id) %1 %HOME% |z)";
    for (const Case& c : cases) {
        TDesktop d;
        d.MakeProgram("my bin/web", "#!/bin/sh\n");
        // Puts the temporary bin first, so that the bare name "web" resolves there and not to a
        // program of the machine.
        d.Set("PATH", d.Root() + "bin:" + qgetenv("PATH"));
        // A copy, since replace() changes the array in place and the cases are const.
        QByteArray exec = c.exec;
        d.Desktop("data/applications/web.desktop", exec.replace("{T}", d.Root()));
        d.Defaults("config/mimeapps.list", "web.desktop");
        test::TRecordingLauncher launcher;
        const bool started =
            OpenWebPage(address, TDesktopRegistryStore(), DefaultSystemFolders(), launcher);
        EXPECT_EQ(started, !c.started.isEmpty()) << c.what;
        QStringList expected = c.started;
        expected.replaceInStrings("{T}", d.Path(""));
        // Replaces inside the strings too, so "--app=@/end" comes to hold the address between its
        // fixed parts.
        expected.replaceInStrings("@", address);
        // Program and arguments are compared as one list; with no launch recorded it is empty,
        // which is what the refused cases expect.
        EXPECT_EQ(launcher.Calls ? QStringList(launcher.Program) + launcher.Arguments
                                 : QStringList(),
                  expected)
            << c.what;
    }
}

// The whole road: the desktop's default browser is a script that writes its arguments, one a
// line, into a FIFO; opening a page must hand it the address as its only argument, with
// nothing of the address read by a shell.
TEST(DesktopAssoc, OpensThePageInTheDefaultBrowser)
{
    TDesktop d;
    // The blank in the folder name makes the quotes around the Exec program and around the
    // script's redirection necessary.
    const QByteArray fifo = d.Root() + "fake browser/arguments";
    d.MakeProgram("fake browser/browse",
                  "#!/bin/sh\nexec > '" + fifo +
                      "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    // Must exist before the browser starts: otherwise the script's redirection would create an
    // ordinary file and nothing would make the reader wait.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    d.Desktop("data/applications/sifterra-test-browser.desktop",
              "\"" + d.Root() + "fake browser/browse\" %u");
    d.Defaults("config/mimeapps.list", "sifterra-test-browser.desktop");

    // Appears if a shell runs one of the touch commands in the second address, which come after
    // ";", "|" and inside both forms of command substitution.
    const QString pwned = d.Path("pwned");
    const QString addresses[] = {
        "https://sifterra.example/",
        "https://sifterra.example/a b?q=\"x y\";touch " + pwned + ";$(touch " + pwned +
            ") `touch " + pwned + "` 'z' \\ %1 %HOME% |touch " + pwned + " &",
    };
    for (const QString& address : addresses) {
        // Has to stop the test on failure: with no browser to write into the FIFO, opening it
        // below would block for good.
        ASSERT_TRUE(OpenWebPage(address)) << address.toStdString();
        // Blocks until the browser has opened the FIFO, and reads until it is done.
        QFile out(QString::fromLocal8Bit(fifo));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        // The script ends each argument with a newline, so an address split in two would show as
        // an extra line.
        EXPECT_EQ(QString::fromUtf8(out.readAll()), address + '\n');
    }
    EXPECT_FALSE(QFileInfo::exists(pwned));
}

// The window ignores SIGPIPE; a program it starts must not: an ignored signal stays ignored
// across exec, and a browser's scripts writing into a closed pipe would then run on.
TEST(DetachedLauncher, AStartedProgramHasSigpipeBack)
{
    sifterra::test::TTestTree t;
    const QString out = t.Path("ignored");
    // Puts the test in the window's state before the launch, because a child inherits ignored
    // signals. The old handler is restored before the assertions, so a failing one cannot leave
    // the signal ignored for later tests.
    const auto before = ::signal(SIGPIPE, SIG_IGN);
    TDetachedLauncher launcher;
    // The argument after the script becomes its $0, here the output path. The script writes to a
    // ".part" file and renames it, so once the path exists its content is complete.
    const bool started = launcher.StartDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral(R"(grep SigIgn /proc/self/status > "$0.part" && mv "$0.part" "$0")"),
         out});
    ::signal(SIGPIPE, before);
    ASSERT_TRUE(started);
    // A detached program is not waited for, so the appearance of the file is the sign that it has
    // finished writing.
    ASSERT_TRUE(sifterra::test::RunUntil([&] { return QFile::exists(out); }));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll().trimmed();  // "SigIgn:\t<hex mask>"
    bool ok = false;
    // Takes what follows the tab. Without a tab indexOf() gives -1, the whole line is parsed, and
    // ok turns false instead of a wrong mask being tested.
    const qulonglong mask = line.mid(line.indexOf('\t') + 1).toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << line.constData();
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be
    // clear.
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << line.constData();
}
