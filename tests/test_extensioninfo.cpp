/*
 * Checks the path from a registered file association to a started browser, one step per group of
 * tests. GetShellCommand reads the command of one class, GetExtensionInfo picks among several
 * classes, BuildLaunchCommand splits the command it is given into program and parameters, and
 * OpenWebPage runs the chain and hands the result to a launcher. Most tests walk a table of cases;
 * where a registry is needed, each case fills an in-memory store of its own, so no case sees
 * another's keys. TFolders puts real files on disk, since the program lookup depends on which
 * files exist and may be executed.
 */
#include "web/extensioninfo.h"

#include "test_web.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace sifterra;
using test::TRecordingLauncher;

namespace {

constexpr TRegistryRoot CR = TRegistryRoot::ClassesRoot;
constexpr TRegistryRoot CU = TRegistryRoot::CurrentUser;
// The last part must match the ".htm" that the tests pass to GetExtensionInfo, or the user's entry
// would not be found.
const QString kUserHtm = R"(\Software\Microsoft\Windows\CurrentVersion\Explorer\FileExts\.htm)";

using TSetup = std::function<void(TMemoryRegistryStore&)>;

// A class key whose "open" verb runs `command`.
void AddOpen(TMemoryRegistryStore& store, const QString& name, const QString& command)
{
    // The empty value name is the key's default value. Writing it also brings the class key itself
    // into being, so a class set up only through this helper counts as existing.
    store.SetText(CR, name + R"(\shell\open\command)", "", command);
}

// Every way the lookup can end up with a template: the user's application and class, the
// extension's class and perceived type, each with or without a command.
void AddAllCandidates(TMemoryRegistryStore& store)
{
    // The commands A to D below are lettered in order of preference, so the letter a test gets
    // back tells which candidate won. Tests knock out the earlier candidates to reach the later
    // ones.
    store.SetText(CU, kUserHtm, "Application", "web.exe");
    store.SetText(CU, kUserHtm, "ProgID", "UserHtml");
    store.SetText(CR, ".htm", "", "htmlfile");
    // The perceived type is no class name itself: "text" leads to SystemFileAssociations\text,
    // whose command is D.
    store.SetText(CR, ".htm", "PerceivedType", "text");
    AddOpen(store, R"(Applications\web.exe)", "A");
    AddOpen(store, "UserHtml", "B");
    AddOpen(store, "htmlfile", "C");
    AddOpen(store, R"(SystemFileAssociations\text)", "D");
}

// Stand-ins for the two system folders and an executable outside them, in a temporary folder.
class TFolders {
public:
    TFolders()
    {
        // The folder with a blank in its name is there for templates that must quote their
        // program.
        for (const char* dir : {"sys", "win", "bin", "my bin"})
            QDir().mkpath(FTree.Path(dir));
        // The file both.exe lies in both folders to show which is searched first, and old.exe only
        // in the second to show that the search goes on. The file plain is never given execute
        // permission below, so it must not be taken as a program.
        for (const char* file :
             {"sys/tool.exe", "sys/both.exe", "win/both.exe", "win/old.exe", "sys/plain"})
            FTree.WriteFile(file, "");
        for (const char* file : {"sys/browser", "bin/run", "my bin/run"}) {
            FTree.WriteFile(file, "#!/bin/sh\n");
            // Programs without an .exe extension are accepted only when executable, so these need
            // the permission. The .exe files above do without it and are still found.
            QFile::setPermissions(FTree.Path(file), QFile::ReadOwner | QFile::ExeOwner);
        }
        // One folder is given without a trailing "/" and the other with it. The expected paths
        // have a single "/" in both cases, so the join must cope with either form.
        FFolders = {FTree.Path("sys"), FTree.Path("win") + '/'};
    }
    const TSystemFolders& Folders() const { return FFolders; }
    // "{T}" in a text stands for the temporary folder's root, without its trailing "/".
    QString Fill(QString text) const { return text.replace("{T}", FTree.Path("").chopped(1)); }

private:
    test::TTestTree FTree;
    TSystemFolders FFolders;
};

}  // namespace

// Exists tells whether the class key is there, and Command stays empty when no usable verb is
// found. The two are separate: a class without a command still exists.
TEST(ShellCommand, FollowsTheDefaultVerb)
{
    struct Case {
        const char* what;
        TSetup setup;
        TShellCommand expected;
    };
    const Case cases[] = {
        {"no key", [](TMemoryRegistryStore&) {}, {false, ""}},
        {"key without shell", [](TMemoryRegistryStore& s) { s.AddKey(CR, "cls"); }, {true, ""}},
        {"default verb",
         [](TMemoryRegistryStore& s) {
             // The default value of the shell key names the verb to use. Here "edit" must beat
             // "open", though both have a command.
             s.SetText(CR, R"(cls\shell)", "", "edit");
             AddOpen(s, "cls", "open-cmd");
             s.SetText(CR, R"(cls\shell\edit\command)", "", "edit-cmd");
         },
         {true, "edit-cmd"}},
        {"open before opennew",
         [](TMemoryRegistryStore& s) {
             // The less preferred verb is written first, so a lookup that took the first key added
             // would fail here.
             s.SetText(CR, R"(cls\shell\opennew\command)", "", "opennew-cmd");
             AddOpen(s, "cls", "open-cmd");
         },
         {true, "open-cmd"}},
        {"only opennew",
         [](TMemoryRegistryStore& s) {
             s.SetText(CR, R"(cls\shell\opennew\command)", "", "opennew-cmd");
         },
         {true, "opennew-cmd"}},
        {"other verbs only",
         [](TMemoryRegistryStore& s) {
             // A verb other than "open" and "opennew" is used only when the shell key names it, so
             // this command is not picked up.
             s.SetText(CR, R"(cls\shell\print\command)", "", "print-cmd");
         },
         {true, ""}},
        {"open without command",
         [](TMemoryRegistryStore& s) { s.AddKey(CR, R"(cls\shell\open)"); },
         {true, ""}},
        {"default verb names several, taken whole",
         [](TMemoryRegistryStore& s) {
             // The text is not split at the comma. It is looked up as one verb called
             // "open,print", which has no key, and the lookup does not fall back to "open"
             // although that has a command.
             s.SetText(CR, R"(cls\shell)", "", "open,print");
             AddOpen(s, "cls", "open-cmd");
         },
         {true, ""}},
        {"shell key refuses reading",
         [](TMemoryRegistryStore& s) {
             AddOpen(s, "cls", "open-cmd");
             // A key that refuses reading gives an empty command, not an exception, and the class
             // still counts as existing.
             s.DenyAccess(CR, R"(cls\shell)");
         },
         {true, ""}},
        {"command key refuses reading",
         [](TMemoryRegistryStore& s) {
             AddOpen(s, "cls", "open-cmd");
             s.DenyAccess(CR, R"(cls\shell\open\command)");
         },
         {true, ""}},
        {"letter case of keys",
         [](TMemoryRegistryStore& s) { s.SetText(CR, R"(CLS\Shell\Open\Command)", "", "cmd"); },
         {true, "cmd"}},
    };
    for (const Case& c : cases) {
        TMemoryRegistryStore store;
        c.setup(store);
        const TShellCommand got = GetShellCommand(store, "cls");
        EXPECT_EQ(got.Exists, c.expected.Exists) << c.what;
        EXPECT_EQ(got.Command, c.expected.Command) << c.what;
    }
}

TEST(ExtensionInfo, TakesTheFirstCommandInOrderOfPreference)
{
    struct Case {
        const char* what;
        TSetup setup;
        TExtensionInfo expected;
    };
    const Case cases[] = {
        {"nothing registered", [](TMemoryRegistryStore&) {}, {false, ""}},
        {"empty user entry", [](TMemoryRegistryStore& s) { s.AddKey(CU, kUserHtm); }, {true, ""}},
        {"user application wins", AddAllCandidates, {true, "A"}},
        {"then the user's class",
         [](TMemoryRegistryStore& s) {
             AddAllCandidates(s);
             // An empty command counts as none, so the lookup moves on from the application to the
             // user's ProgID.
             s.SetText(CR, R"(Applications\web.exe\shell\open\command)", "", "");
         },
         {true, "B"}},
        {"then the extension's class",
         [](TMemoryRegistryStore& s) {
             AddAllCandidates(s);
             // Both of the user's choices fail in different ways: the application name is empty,
             // and the ProgID names a class that has no key.
             s.SetText(CU, kUserHtm, "Application", "");
             s.SetText(CU, kUserHtm, "ProgID", "Missing");
         },
         {true, "C"}},
        {"then the perceived type",
         [](TMemoryRegistryStore& s) {
             AddAllCandidates(s);
             // Refusing the user's key removes candidates A and B together, as both names are read
             // from it.
             s.DenyAccess(CU, kUserHtm);
             // The class keeps its "open" command C, but its default verb now names a key that
             // does not exist. That leaves the class without a command, and D is next.
             s.SetText(CR, R"(htmlfile\shell)", "", "nothing");
         },
         {true, "D"}},
        {"class key only",
         [](TMemoryRegistryStore& s) {
             // With no user entry at all, the extension's class key is enough to make the
             // extension known.
             s.SetText(CR, ".htm", "", "htmlfile");
             AddOpen(s, "htmlfile", "C");
         },
         {true, "C"}},
        {"extension key refuses reading",
         [](TMemoryRegistryStore& s) {
             AddAllCandidates(s);
             // All four commands are still stored, but the names leading to them can't be read.
             // The extension stays known because its keys exist.
             s.DenyAccess(CU, kUserHtm);
             s.DenyAccess(CR, ".htm");
         },
         {true, ""}},
    };
    for (const Case& c : cases) {
        TMemoryRegistryStore store;
        c.setup(store);
        const TExtensionInfo got = GetExtensionInfo(store, ".htm");
        EXPECT_EQ(got.Known, c.expected.Known) << c.what;
        EXPECT_EQ(got.Command, c.expected.Command) << c.what;
    }
}

TEST(ExtensionInfo, AValueThatIsNotTextIsAnError)
{
    TMemoryRegistryStore store;
    AddAllCandidates(store);
    // The user's application would win with A before the perceived type mattered, yet the call
    // must throw. A value of the wrong kind is thus an error even where its text would not have
    // been used, unlike a key that refuses reading.
    store.SetNonText(CR, ".htm", "PerceivedType");
    EXPECT_THROW(GetExtensionInfo(store, ".htm"), ERegistryReadError);
}

TEST(ExpandEnvText, ExpandsKnownReferencesAndTrims)
{
    test::TEnvOverrides env;
    env.Set("SIFTERRA_TEST_DIR", "/opt/web");
    env.Set("SIFTERRA_TEST_UNSET", std::nullopt);
    // The limit is 1024 characters with the terminator, counted after expansion but before
    // trimming. One blank and 1022 letters make 1023, plus the terminator 1024, which fits. One
    // more letter makes 1025, and the text comes back untouched, although trimming would have made
    // it short enough. In the last case "/opt/web", a blank and 1022 letters make 1031, so the
    // reference stays unexpanded as well.
    const QString full = QString(1022, 'x');
    struct Case {
        QString text;
        QString expanded;
    };
    const Case cases[] = {
        {R"(%SIFTERRA_TEST_DIR%\web.exe "%1")", R"(/opt/web\web.exe "%1")"},
        {" \t x %SIFTERRA_TEST_DIR% \n", "x /opt/web"},
        {"%SIFTERRA_TEST_UNSET% 100% %%", "%SIFTERRA_TEST_UNSET% 100% %%"},
        // An unknown reference's closing "%" may open the next one.
        {"%SIFTERRA_TEST_UNSET%SIFTERRA_TEST_DIR%", "%SIFTERRA_TEST_UNSET/opt/web"},
        {" " + full, full},                    // fits 1024 characters with its terminator
        {" " + full + "x", " " + full + "x"},  // does not: kept as it was, not trimmed
        {"%SIFTERRA_TEST_DIR% " + full, "%SIFTERRA_TEST_DIR% " + full},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandEnvText(c.text), c.expanded) << c.text.left(60).toStdString();
}

// The result is the full path of the file, or an empty string when neither folder has it. The
// search asks only for a file, not for execute permission.
TEST(FindInSystemFolders, TriesTheSystemFolderFirst)
{
    const TFolders f;
    EXPECT_EQ(FindInSystemFolders("tool.exe", f.Folders()), f.Fill("{T}/sys/tool.exe"));
    EXPECT_EQ(FindInSystemFolders("both.exe", f.Folders()), f.Fill("{T}/sys/both.exe"));
    EXPECT_EQ(FindInSystemFolders("old.exe", f.Folders()), f.Fill("{T}/win/old.exe"));
    EXPECT_EQ(FindInSystemFolders("none.exe", f.Folders()), "");
    EXPECT_EQ(FindInSystemFolders("", f.Folders()), "");  // a folder is not a file
}

TEST(BuildLaunchCommand, SplitsTemplatesAndFillsThePlaceholder)
{
    const TFolders f;
    test::TEnvOverrides env;
    env.Set("SIFTERRA_TEST_DIR", R"(C:\Web)");
    env.Set("SIFTERRA_TEST_UNSET", std::nullopt);
    const QString url = "https://sifterra.example/a?b=c";
    struct Case {
        // Both the program and the parameters are checked for each case, so this label is what
        // tells failures apart.
        const char* what;
        // With an .exe in the template, the program ends at the first ".exe", in any letter case,
        // so blanks before it need no quotes. In C:\tools.exe\web.exe that first match is a
        // folder, and nothing is launched. Without an .exe, the first token is the program and
        // must be an executable file, given by absolute path or by a bare name found in the system
        // folders.
        QString commandTemplate;
        // The argument replaces the first placeholder unchanged, even if it holds quotes or "%".
        // Without a placeholder it is appended in quotes with inner quotes doubled: say "hi" after
        // -new gives -new "say ""hi""". When the template is a program alone, the argument becomes
        // the whole parameter text, unquoted.
        QString argument;
        // An empty Program means there is nothing to start. Parameters may still be filled then,
        // as for none.exe, so Program is the field to test.
        TLaunchCommand expected;
    };
    // Later placeholders are removed with their quotes, but the blanks around them stay: -a "%1"
    // "%2" %3 -b keeps three blanks between the address and -b. The texts are compared whole, so
    // these blanks count.
    const Case cases[] = {
        {"quoted program, quoted placeholder",
         R"("C:\Program Files\Web\web.exe" -osint -url "%1")",
         url,
         {R"(C:\Program Files\Web\web.exe)", R"(-osint -url ")" + url + '"'}},
        {"bare program, bare placeholder", R"(C:\Web\web.exe %1)", url, {R"(C:\Web\web.exe)", url}},
        {"quoted program alone", R"("C:\Web\web.exe")", "a b", {R"(C:\Web\web.exe)", "a b"}},
        {"bare program alone", R"(  C:\Web\web.exe  )", url, {R"(C:\Web\web.exe)", url}},
        {"no placeholder",
         R"(C:\Web\web.exe -new)",
         R"(say "hi")",
         {R"(C:\Web\web.exe)", R"(-new "say ""hi""")"}},
        {"no placeholder, trailing blank",
         R"("C:\Web\web.exe" -new )",
         url,
         {R"(C:\Web\web.exe)", "-new \"" + url + '"'}},
        {"further placeholders vanish with their quotes",
         R"("C:\Web\web.exe" -a "%1" "%2" %3 -b)",
         url,
         {R"(C:\Web\web.exe)", "-a \"" + url + "\"   -b"}},
        {"placeholder inside an argument",
         R"(C:\Web\web.exe /u:%1 /x)",
         url,
         {R"(C:\Web\web.exe)", "/u:" + url + " /x"}},
        {"other placeholder letters",
         R"("C:\Web\web.exe" "%L")",
         url,
         {R"(C:\Web\web.exe)", '"' + url + '"'}},
        {"markers inside the argument stay",
         R"("C:\Web\web.exe" "%1" "%2")",
         "a|b%c",
         {R"(C:\Web\web.exe)", R"("a|b%c")"}},
        {"an unexpanded reference is the first marker",
         R"(C:\Web\web.exe %SIFTERRA_TEST_UNSET% "%1")",
         url,
         {R"(C:\Web\web.exe)", url}},
        {"the address goes in unchanged",
         R"("C:\Web\web.exe" "%1")",
         R"(a" b)",
         {R"(C:\Web\web.exe)", R"("a" b")"}},
        {"upper-case extension",
         R"("C:\WEB\WEB.EXE" "%1")",
         url,
         {R"(C:\WEB\WEB.EXE)", '"' + url + '"'}},
        {"environment reference",
         R"(%SIFTERRA_TEST_DIR%\web.exe "%1")",
         url,
         {R"(C:\Web\web.exe)", '"' + url + '"'}},
        {"first .exe inside a folder name", R"(C:\tools.exe\web.exe "%1")", url, {"", ""}},
        {"bare name in the system folder",
         R"(tool.exe "%1")",
         url,
         {f.Fill("{T}/sys/tool.exe"), '"' + url + '"'}},
        {"bare name in the Windows folder", R"(old.exe %1)", url, {f.Fill("{T}/win/old.exe"), url}},
        {"system folder first", R"("both.exe" %1)", url, {f.Fill("{T}/sys/both.exe"), url}},
        {"bare name found nowhere", R"(none.exe "%1")", url, {"", '"' + url + '"'}},
        {"absolute Linux path to an .exe",
         R"(/opt/web/web.exe "%1")",
         url,
         {"/opt/web/web.exe", '"' + url + '"'}},
        {"relative Linux path to an .exe", R"(web/web.exe %1)", url, {"web/web.exe", url}},
        {"no .exe and no program", R"(somewhere --x %1)", url, {"", ""}},
        {"an argument ending in .exe is the program",
         R"(somewhere)",
         R"(C:\Downloads\setup.EXE)",
         {R"(C:\Downloads\setup.EXE)", ""}},
        {"an .exe before the last folder is no extension", "", R"(C:\a.exe\readme)", {"", ""}},
        {"empty template", "", url, {"", ""}},
        // Linux programs: the first token, by absolute path or found in the system folders.
        {"absolute program",
         "{T}/bin/run --new-window \"%1\"",
         url,
         {f.Fill("{T}/bin/run"), "--new-window \"" + url + '"'}},
        {"quoted absolute program",
         R"("{T}/my bin/run" "%1")",
         url,
         {f.Fill("{T}/my bin/run"), '"' + url + '"'}},
        {"absolute program alone", "{T}/bin/run", "a b", {f.Fill("{T}/bin/run"), "a b"}},
        {"bare program in the system folder", "browser %1", url, {f.Fill("{T}/sys/browser"), url}},
        {"not executable", "plain \"%1\"", url, {"", ""}},
        {"a folder", "{T}/bin %1", url, {"", ""}},
        {"relative path", "bin/run %1", url, {"", ""}},
        {"unclosed quote", "\"{T}/bin/run %1", url, {"", ""}},
    };
    for (const Case& c : cases) {
        // Only the template goes through Fill; the expected programs in the table were already
        // filled when it was built.
        const TLaunchCommand got =
            BuildLaunchCommand(f.Fill(c.commandTemplate), c.argument, f.Folders());
        EXPECT_EQ(got.Program, c.expected.Program) << c.what;
        EXPECT_EQ(got.Parameters, c.expected.Parameters) << c.what;
    }
}

TEST(OpenWebPage, StartsTheProgramWithTheAddressAsOneArgument)
{
    const TFolders f;
    test::TEnvOverrides env;
    // The variable is set so that the reference inside the address below could be expanded. It
    // would turn into /opt/web if expansion ran after the address had been put in.
    env.Set("SIFTERRA_TEST_DIR", "/opt/web");
    // Holds what could split or alter an argument: blanks, single and doubled quotes, shell
    // characters, a placeholder, an environment reference and a final backslash. It must still
    // reach the program as one argument, character for character.
    const QString hostile =
        R"(https://sifterra.example/a b?x="1" ""y;rm -rf ~;$(id) `id` %1 %SIFTERRA_TEST_DIR% |z\)";
    struct Case {
        const char* what;
        QString commandTemplate;
        QString program;
        QStringList arguments;  // "@" stands for the address
    };
    // A leftover "%2" must vanish without leaving an empty argument behind, and without a
    // placeholder the address comes last. The program C:\Web\web.exe exists nowhere in the test
    // folders, so a full path to an .exe is passed on without looking for the file.
    const Case cases[] = {
        {"quoted placeholder",
         R"("{T}/bin/run" --new-window "%1")",
         "{T}/bin/run",
         {"--new-window", "@"}},
        {"bare placeholder", "{T}/bin/run %1 -x", "{T}/bin/run", {"@", "-x"}},
        {"program alone", "{T}/bin/run", "{T}/bin/run", {"@"}},
        {"no placeholder", "{T}/bin/run -a \"b c\"", "{T}/bin/run", {"-a", "b c", "@"}},
        {"placeholder inside an argument",
         "{T}/bin/run \"--app=%1\" %2",
         "{T}/bin/run",
         {"--app=@"}},
        {"Windows template", R"("C:\Web\web.exe" -url "%1")", R"(C:\Web\web.exe)", {"-url", "@"}},
    };
    // The empty address is still an argument: "--new-window", "@" must give two arguments, the
    // second one empty.
    for (const QString& address : {QString("https://sifterra.example/"), hostile, QString()}) {
        for (const Case& c : cases) {
            TMemoryRegistryStore store;
            // OpenWebPage takes the program from the .htm association, so this entry and the
            // class's open command are all it needs.
            store.SetText(CR, ".htm", "", "htmlfile");
            AddOpen(store, "htmlfile", f.Fill(c.commandTemplate));
            TRecordingLauncher launcher;
            EXPECT_TRUE(OpenWebPage(address, store, f.Folders(), launcher)) << c.what;
            EXPECT_EQ(launcher.Program, f.Fill(c.program)) << c.what;
            // Works on a copy, as the table's "@" is needed again for the next address.
            QStringList expected = c.arguments;
            expected.replaceInStrings("@", address);
            EXPECT_EQ(launcher.Arguments, expected) << c.what << " " << address.toStdString();
        }
    }
}

TEST(OpenWebPage, StartsNothingWithoutAProgram)
{
    const TFolders f;
    struct Case {
        const char* what;
        TSetup setup;
    };
    const Case cases[] = {
        {"no association", [](TMemoryRegistryStore&) {}},
        {"association without command",
         [](TMemoryRegistryStore& s) { s.SetText(CR, ".htm", "", "htmlfile"); }},
        {"program not found",
         [](TMemoryRegistryStore& s) {
             s.SetText(CR, ".htm", "", "htmlfile");
             // A bare name that neither folder has, so the association is complete and only the
             // search for the program fails.
             AddOpen(s, "htmlfile", "no-such-browser %1");
         }},
    };
    for (const Case& c : cases) {
        TMemoryRegistryStore store;
        c.setup(store);
        TRecordingLauncher launcher;
        EXPECT_FALSE(OpenWebPage("https://sifterra.example/", store, f.Folders(), launcher))
            << c.what;
        // Returning false is not enough: the launcher must not have been called at all.
        EXPECT_EQ(launcher.Calls, 0) << c.what;
    }

    TMemoryRegistryStore store;
    store.SetText(CR, ".htm", "", "htmlfile");
    AddOpen(store, "htmlfile", f.Fill("{T}/bin/run %1"));
    TRecordingLauncher failing;
    // Now the program is found and the launcher itself reports failure. OpenWebPage must pass that
    // on as false after a single attempt.
    failing.Succeed = false;
    EXPECT_FALSE(OpenWebPage("https://sifterra.example/", store, f.Folders(), failing));
    EXPECT_EQ(failing.Calls, 1);
}
