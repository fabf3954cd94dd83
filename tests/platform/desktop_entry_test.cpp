// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop entries of link handlers: which files count as installed applications, and the
// command line their Exec= key gives for a link. A link must always arrive as exactly one
// argument, unchanged, whatever it holds.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>

#include "platform/desktop_entry.hpp"
#include "xdg_folders.hpp"

// Checks two steps: ReadDesktopEntry decides whether a file describes an installed application,
// and DesktopEntryCommand turns its Exec line and a link into a list of arguments. Most tests are
// tables of cases run through one parameterized test, with std::nullopt standing for "no result".
// The command tests build their entry in memory and touch no files, while the reading tests write
// real files below a temporary data folder. The PrintTo functions make gtest show readable text
// when a case fails.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// It stands outside the unnamed namespace because gtest finds PrintTo by the argument's type, and
// Qt's types live in the global namespace. The quotes around each item make empty arguments and
// blanks visible.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (const QString& item : list)
        *os << '"' << item.toStdString() << "\" ";
    *os << ']';
}

namespace {

using quillon::testing::XdgFolders;

// Taking the array by reference keeps its length, so bytes after an embedded NUL survive; N - 1
// drops the literal's own terminator. Through a plain char pointer the "garbage" case below, which
// starts with a NUL, would become empty.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

const QString kUrl = QStringLiteral("ed2k://|file|a.avi|1|0123456789ABCDEF0123456789ABCDEF|/");

// Fills every field the field codes can ask for: %i uses the icon, %c the name and %k the path.
// Only the Exec line differs between the tests.
DesktopEntry Entry(const QString& exec) {
    DesktopEntry entry;
    entry.id = QStringLiteral("vendor-client.desktop");
    entry.path = QStringLiteral("/usr/share/applications/vendor/client.desktop");
    entry.name = QStringLiteral("eD2k Client");
    entry.icon = QStringLiteral("client-icon");
    entry.exec = exec;
    return entry;
}

struct ExecCase {
    const char* what;
    const char* exec;  // as written in the file
    // nullopt means that the line is invalid and gives no command at all, not an empty one.
    std::optional<QStringList> command;
};

void PrintTo(const ExecCase& c, std::ostream* os) {
    *os << c.what;
}

// A short name that keeps the table readable. It has to come after kUrl and before the table,
// because objects in one file are initialized in the order they are written.
const QString U = kUrl;
// Escapes are undone in two rounds, first those of the file's strings and then those inside double
// quotes. In "escapes inside quotes" the four backslashes before the e become two and then one. In
// "string escapes come first", \s and \t turn into a blank and a tab before the line is split,
// which gives three arguments. Single quotes do not group, so 'x y' falls into two arguments.
const ExecCase kExecCases[] = {
    {"the usual line", "ed2k %u", QStringList{"ed2k", U}},
    {"no field code: the link comes last", "ed2k -t 2", QStringList{"ed2k", "-t", "2", U}},
    {"a quoted program path with blanks", R"("/opt/my apps/ed2k" --link=%u)",
     QStringList{"/opt/my apps/ed2k", "--link=" + U}},
    {"every url and file code is the link", "ed2k %U %f %F", QStringList{"ed2k", U, U, U}},
    {"escapes inside quotes", R"(ed2k "a \"b\" \$c \`d\` \\\\e" %u)",
     QStringList{"ed2k", R"(a "b" $c `d` \e)", U}},
    {"icon, name and file", "ed2k %i %c %k %u",
     QStringList{"ed2k", "--icon", "client-icon", "eD2k Client",
                 "/usr/share/applications/vendor/client.desktop", U}},
    {"an %i inside an argument is dropped", "ed2k -x%i %u", QStringList{"ed2k", "-x", U}},
    {"old field codes are dropped", "ed2k %d %D %n %N %v %m %u", QStringList{"ed2k", U}},
    {"a double percent is one", "ed2k 100%% %u", QStringList{"ed2k", "100%", U}},
    {"an empty quoted argument stays", R"(ed2k "" %u)", QStringList{"ed2k", "", U}},
    {"string escapes come first", R"(ed2k\s-v\t%u)", QStringList{"ed2k", "-v", U}},
    {"single quotes are plain characters", "ed2k 'x y' %u", QStringList{"ed2k", "'x", "y'", U}},
    {"blanks around and between", " \t ed2k \t  %u  ", QStringList{"ed2k", U}},
    {"shell syntax is plain text", "ed2k $HOME;ls|cat>x %u",
     QStringList{"ed2k", "$HOME;ls|cat>x", U}},
    {"an unclosed quote", R"(ed2k "%u)", std::nullopt},
    {"an unknown field code", "ed2k %x %u", std::nullopt},
    {"a percent at the end", "ed2k %u %", std::nullopt},
    {"only blanks", "   ", std::nullopt},
    {"an empty program", R"("" %u)", std::nullopt},
};

class ExecLine : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecLine, GivesTheCommand) {
    const ExecCase& c = GetParam();
    EXPECT_EQ(DesktopEntryCommand(Entry(QString::fromUtf8(c.exec)), kUrl), c.command);
}

INSTANTIATE_TEST_SUITE_P(Table, ExecLine, ::testing::ValuesIn(kExecCases));

// A plain TEST may share the name ExecLine, because the parameterized cases run under
// "Table/ExecLine".
TEST(ExecLine, WithoutAnIconPercentIGivesNothing) {
    DesktopEntry entry = Entry(QStringLiteral("ed2k %i %u"));
    // With no icon, %i leaves out "--icon" as well; an option without its value would swallow the
    // link as its argument.
    entry.icon.clear();
    EXPECT_EQ(DesktopEntryCommand(entry, kUrl), QStringList({"ed2k", kUrl}));
}

TEST(ExecLine, AHostileLinkIsOneArgumentUnchanged) {
    // What a file name from a search server can put into a link.
    const QStringList links = {
        QStringLiteral("ed2k://|file|Film \"A\" | B's.avi|1|0123456789ABCDEF0123456789ABCDEF|/"),
        QStringLiteral("ed2k://|file|100% %u %U %% %i %c %k %x %.avi|1|00|/"),
        QStringLiteral("ed2k://|file|$(rm -rf ~) `id` ; & > < \\ \\\" *.avi|1|00|/"),
        QStringLiteral("ed2k://|file|line\nbreak\ttab  two blanks .avi|1|00|/"),
        QStringLiteral("ed2k://|file|电影 \"名字\" (2024) [中字].mkv|1|00|/"),
        QStringLiteral("--help"),
        QString(),
    };
    // Each row holds an Exec line and the text expected before and after the link inside its
    // argument. The bare "ed2k" has no field code, so there the link is appended as the last
    // argument.
    const char* forms[][3] = {
        {"ed2k %u", "", ""},
        {"ed2k --link=%u", "--link=", ""},
        {"ed2k", "", ""},
    };
    for (const QString& link : links) {
        for (const auto& form : forms) {
            SCOPED_TRACE(link.toStdString() + " with " + form[0]);
            const auto command = DesktopEntryCommand(Entry(QString::fromUtf8(form[0])), link);
            ASSERT_TRUE(command);
            // The link is put in after the line has been split and is not expanded again, so
            // blanks, quotes or %u inside it stay as they are. "--help" with the second form gives
            // "--link=--help", and an empty link with the first still gives an empty second
            // argument.
            EXPECT_EQ(*command, QStringList({"ed2k", form[1] + link + form[2]}));
        }
    }
}

// A field code inside double quotes is commonly a shell's command ("sh -c \"client %u\""): the
// link goes in single-quoted as GLib quotes it, so whatever a file name holds, that shell reads
// it as one plain word.
struct QuotedCase {
    const char* what;
    const char* link;
    const char* argument;  // what the shell gets for "client %u"
};

void PrintTo(const QuotedCase& c, std::ostream* os) {
    *os << c.what;
}

// Only a single quote needs work: it closes the quoted text, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'. Everything else, double quotes and backslashes included, goes
// in unchanged. An empty link still gives '', so the shell sees a word there and not a gap.
const QuotedCase kQuotedCases[] = {
    {"a plain link", "ed2k://|file|a.avi|1|00|/", "client 'ed2k://|file|a.avi|1|00|/'"},
    {"command substitution", "ed2k://|file|$(touch x).avi|1|00|/",
     "client 'ed2k://|file|$(touch x).avi|1|00|/'"},
    {"backticks", "ed2k://|file|`touch x`.avi|1|00|/",
     "client 'ed2k://|file|`touch x`.avi|1|00|/'"},
    {"a semicolon and an ampersand", "ed2k://|file|a;touch x&.avi|1|00|/",
     "client 'ed2k://|file|a;touch x&.avi|1|00|/'"},
    {"single quotes", "ed2k://|file|it's';touch x;'.avi|1|00|/",
     R"(client 'ed2k://|file|it'\''s'\'';touch x;'\''.avi|1|00|/')"},
    {"double quotes and backslashes", R"(ed2k://|file|a" \"b\\ \$HOME.avi|1|00|/)",
     R"(client 'ed2k://|file|a" \"b\\ \$HOME.avi|1|00|/')"},
    {"blanks, a tab and a line break", "ed2k://|file|two  blanks\ttab\nline.avi|1|00|/",
     "client 'ed2k://|file|two  blanks\ttab\nline.avi|1|00|/'"},
    {"field codes in the name", "ed2k://|file|%u %c %%.avi|1|00|/",
     "client 'ed2k://|file|%u %c %%.avi|1|00|/'"},
    {"an empty link", "", "client ''"},
};

class QuotedFieldCode : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedFieldCode, IsShellQuoted) {
    const QuotedCase& c = GetParam();
    // The outer double quotes belong to the Exec line and disappear when it is split, while the
    // single quotes around the link remain for the shell to read.
    EXPECT_EQ(DesktopEntryCommand(Entry(QStringLiteral("sh -c \"client %u\"")),
                                  QString::fromUtf8(c.link)),
              QStringList({"sh", "-c", QString::fromUtf8(c.argument)}));
}

INSTANTIATE_TEST_SUITE_P(Table, QuotedFieldCode, ::testing::ValuesIn(kQuotedCases));

TEST(QuotedFieldCode, EveryValueInsideQuotesIsQuotedAndOnlyThere) {
    const QString link = QStringLiteral("ed2k://|file|a b.avi|1|00|/");
    // What counts is whether the code itself stands inside double quotes, not the argument it ends
    // up in. In x"%f"%F both links form one argument, the first with single quotes and the second
    // without.
    EXPECT_EQ(
        DesktopEntryCommand(Entry(QStringLiteral("ed2k \"%u\" \"[%U]\" x\"%f\"%F")), link),
        QStringList({"ed2k", "'ed2k://|file|a b.avi|1|00|/'", "['ed2k://|file|a b.avi|1|00|/']",
                     "x'ed2k://|file|a b.avi|1|00|/'ed2k://|file|a b.avi|1|00|/"}));
    // The name and the path are quoted in the same way as a link, while %% stays a bare percent
    // sign. The %u after the closing quote is an argument of its own and gets no quotes.
    EXPECT_EQ(DesktopEntryCommand(Entry(QStringLiteral("sh -c \"client %c %k %%\" %u")), link),
              QStringList({"sh", "-c",
                           "client 'eD2k Client' '/usr/share/applications/vendor/client.desktop' %",
                           "ed2k://|file|a b.avi|1|00|/"}));
}

// The content of one desktop file, and the name it should be listed under if it counts as an
// application.
struct EntryCase {
    const char* what;
    QByteArray content;
    std::optional<QString> name;  // nullopt: not an installed application
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.what;
}

// In the second case the file holds a\sb\\c, which reads as "a b\c"; neither Name[de] nor the Exec
// of the action group replaces the main values. Without a Name, the id given by the caller is
// used. The TryExec case that passes relies on a program called sh being found on the test
// machine. An Exec of blanks only counts as empty.
const EntryCase kEntryCases[] = {
    {"an application", "[Desktop Entry]\nType=Application\nName=aMule links\nExec=ed2k %u\n",
     QStringLiteral("aMule links")},
    {"blanks around '=', escapes, comments, other groups",
     "# made by hand\n[Desktop Entry]\nName = a\\sb\\\\c\nName[de]=x\nType = Application\n"
     "Exec = ed2k %u\n\n[Desktop Action more]\nExec=other\n",
     QStringLiteral("a b\\c")},
    {"no name: the id", "[Desktop Entry]\nType=Application\nExec=ed2k %u\n",
     QStringLiteral("vendor-client.desktop")},
    {"a TryExec program that is installed",
     "[Desktop Entry]\nType=Application\nName=n\nTryExec=sh\nExec=ed2k %u\n", QStringLiteral("n")},
    {"a TryExec program that is missing",
     "[Desktop Entry]\nType=Application\nName=n\nTryExec=/no/such/program\nExec=ed2k %u\n",
     std::nullopt},
    {"a link, not an application", "[Desktop Entry]\nType=Link\nName=n\nURL=x\nExec=ed2k\n",
     std::nullopt},
    {"no type", "[Desktop Entry]\nName=n\nExec=ed2k %u\n", std::nullopt},
    {"hidden: the user deleted it",
     "[Desktop Entry]\nType=Application\nName=n\nExec=ed2k %u\nHidden=true\n", std::nullopt},
    {"no Exec", "[Desktop Entry]\nType=Application\nName=n\n", std::nullopt},
    {"an empty Exec", "[Desktop Entry]\nType=Application\nName=n\nExec=  \n", std::nullopt},
    {"Exec only in an action", "[Desktop Entry]\nType=Application\n[Desktop Action a]\nExec=x\n",
     std::nullopt},
    {"garbage", Bytes("\0\xFF[Desktop Entry\nType=Application\n=\n\xC3\x28"), std::nullopt},
};

class EntryFile : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryFile, IsAnApplicationOrNot) {
    const EntryCase& c = GetParam();
    XdgFolders folders;
    const QString path = folders.DataDir() + QStringLiteral("/applications/vendor/client.desktop");
    XdgFolders::Write(path, c.content);
    const std::optional<DesktopEntry> entry =
        ReadDesktopEntry(path, QStringLiteral("vendor-client.desktop"));
    // Both must agree on whether there is a result. After this check, an entry that exists also
    // means that the expected name may be read.
    ASSERT_EQ(entry.has_value(), c.name.has_value());
    if (!entry)
        return;
    EXPECT_EQ(entry->name, *c.name);
    // The id is the one passed in and is not derived from the path, although here it matches the
    // place below "applications" with the slash turned into a dash.
    EXPECT_EQ(entry->id, QStringLiteral("vendor-client.desktop"));
    EXPECT_EQ(entry->path, path);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryFile, ::testing::ValuesIn(kEntryCases));

TEST(EntryFile, AFolderOrAMissingFileIsNone) {
    XdgFolders folders;
    // The folder exists but cannot be read as a file, so it has to give the same empty result as a
    // path where nothing is.
    EXPECT_FALSE(ReadDesktopEntry(folders.DataDir(), QStringLiteral("x.desktop")));
    EXPECT_FALSE(ReadDesktopEntry(folders.DataDir() + QStringLiteral("/none.desktop"),
                                  QStringLiteral("none.desktop")));
}

}  // namespace
