/*
 * Pins down the two halves of command-line handling against each other. A table fixes how a line
 * is split, then arguments that are awkward to quote are quoted, joined and split again, which
 * must give back the same list.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

using namespace sifterra;

TEST(CommandLine, SplitsByBlanksAndQuotes)
{
    struct Case {
        QString line;
        QStringList arguments;
    };
    // In `""""` the outer quotes delimit and the inner pair yields one quote character.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a    b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a"b c"d e)", {"ab cd", "e"}},  // quotes open and close inside an argument
        {R"("a""b")", {"a\"b"}},           // two quotes inside quotes stand for one
        {R"("""")", {"\""}},
        {R"("a"" b")", {"a\" b"}},
        {R"("" x "")", {"", "x", ""}},  // empty quotes are an empty argument
        {R"(x "open to the end)", {"x", "open to the end"}},
        {R"("C:\dir\" \\x\")", {R"(C:\dir\)", R"(\\x\)"}},  // backslashes escape nothing
        {R"(a;b $(id) 'c d' `e` |f)", {"a;b", "$(id)", "'c", "d'", "`e`", "|f"}},
        {"a\nb", {"a\nb"}},  // only space and tab separate
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line.toStdString();
}

TEST(CommandLine, QuotedArgumentsSplitBackWhole)
{
    // The empty argument would vanish if it were not quoted, and those holding a space or tab
    // would fall apart.
    const QStringList arguments = {
        "plain", "",           "two words", "\"",        "a\"b",           "\"\"",
        " lead", "trail ",     "tab\there", "line\nend", R"(back\slash\)", "%1",
        "|",     "\"quoted\"", "'single'",  "\x01",
    };
    QStringList quoted;
    for (const QString& argument : arguments)
        quoted.append(QuoteCommandLineArgument(argument));
    // Comparing whole lists also catches an argument that merges with its neighbour.
    EXPECT_EQ(SplitCommandLine(quoted.join(' ')), arguments) << quoted.join(' ').toStdString();
    // The round trip would also pass with needless quotes, so the exact text is checked here.
    EXPECT_EQ(QuoteCommandLineArgument(u"plain"), "plain");
    // Each inner quote is doubled, so the closing three are the doubled quote after b and the
    // delimiter.
    EXPECT_EQ(QuoteCommandLineArgument(u"a \"b\""), R"("a ""b""")");
}
