// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the desktop's handler of ed2k links from the mimeapps.list files, the desktop entries
// and the mimeinfo.cache files of a private XDG world. Where xdg-mime (xdg-utils) knows the
// rule of a case, it is asked too and must give the same answer.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/mime_apps.hpp"
#include "xdg_folders.hpp"

// Builds a small private tree of desktop files for each case, asks DefaultApplicationFor for the
// ed2k handler and compares the id it finds with the expected one. A table drives most of this:
// each row lists the files to write, the expected id and whether xdg-mime has to agree. An
// XdgFolders object comes first in each test, since the environment variables and paths used
// afterwards belong to its world. The plain tests after the table check the parts below the
// lookup: which list files and folders are searched, in what order, and how an id becomes a file
// path.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using quillon::testing::XdgFolders;

// Paths below the private world's root: config/ is XDG_CONFIG_HOME, etc-xdg/ XDG_CONFIG_DIRS,
// data/ XDG_DATA_HOME, share/ XDG_DATA_DIRS.
using Files = std::vector<std::pair<const char*, QByteArray>>;

// An installed handler whose program is there, as xdg-mime wants it.
QByteArray App(const char* name) {
    // The program is "true", so the entry names a command that exists, and %u marks where the link
    // goes. The text ends inside the [Desktop Entry] group, so a row can append a line such as
    // Hidden=true.
    return QByteArray("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=true %u\n";
}

// The ids are inserted as given, so a row can pass a single id or a list with semicolons, with or
// without one at the end.
QByteArray Defaults(const char* ids) {
    return QByteArray("[Default Applications]\nx-scheme-handler/ed2k=") + ids + "\n";
}

// The last two fields have defaults, so a row can stop after the handler; a row that sets
// currentDesktop must also spell out xdgMimeAgrees before it.
struct LookupCase {
    const char* what;
    Files files;
    // No value means that nothing may be found, which is a proper outcome and not an error.
    std::optional<QString> handler;  // the id found
    bool xdgMimeAgrees = true;       // xdg-mime follows this case's rule as well
    // When null, the test does not set XDG_CURRENT_DESKTOP itself.
    const char* currentDesktop = nullptr;
};

// Lets GoogleTest name a failing row by its description instead of dumping its files.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.what;
}

// Rows with false state rules that are checked against this lookup alone. Within a list the first
// id with a usable entry wins: of "missing;b;a" the first has no file, so b is found. A removal
// hides an id in later files but not in earlier ones, which the two rows with opposite file order
// show. With "XFCE:GNOME" both desktops have a file, and the one named first decides.
const LookupCase kCases[] = {
    {"nothing registered", {{"share/applications/a.desktop", App("a")}}, std::nullopt},
    {"the user's default",
     {{"config/mimeapps.list", Defaults("a.desktop")}, {"share/applications/a.desktop", App("a")}},
     "a.desktop"},
    {"the first installed of a list",
     {{"config/mimeapps.list", Defaults("missing.desktop;b.desktop;a.desktop;")},
      {"share/applications/a.desktop", App("a")},
      {"data/applications/b.desktop", App("b")}},
     "b.desktop",
     false},
    {"the user's file before the system's",
     {{"config/mimeapps.list", Defaults("a.desktop")},
      {"etc-xdg/mimeapps.list", Defaults("b.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "a.desktop"},
    {"the system's config when the user has none",
     {{"etc-xdg/mimeapps.list", Defaults("b.desktop")},
      {"data/applications/mimeapps.list", Defaults("a.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "b.desktop"},
    {"the old place in the data folders, user first",
     {{"data/applications/mimeapps.list", Defaults("a.desktop")},
      {"share/applications/mimeapps.list", Defaults("b.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "a.desktop"},
    {"a default in a later file before an added association in an earlier one",
     {{"config/mimeapps.list", "[Added Associations]\nx-scheme-handler/ed2k=a.desktop\n"},
      {"share/applications/mimeapps.list", Defaults("b.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "b.desktop",
     false},
    {"an added association when there is no default",
     {{"etc-xdg/mimeapps.list",
       "[Added Associations]\nx-scheme-handler/ed2k=missing.desktop;a.desktop\n"},
      {"share/applications/a.desktop", App("a")}},
     "a.desktop",
     false},
    {"a removed association hides a default in a later file",
     {{"config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/ed2k=b.desktop\n"},
      {"etc-xdg/mimeapps.list", Defaults("b.desktop;a.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "a.desktop",
     false},
    {"a removal does not reach an earlier file",
     {{"config/mimeapps.list", Defaults("b.desktop")},
      {"etc-xdg/mimeapps.list", "[Removed Associations]\nx-scheme-handler/ed2k=b.desktop\n"},
      {"share/applications/b.desktop", App("b")}},
     "b.desktop"},
    {"the cache of installed applications last",
     {{"share/applications/mimeinfo.cache",
       "[MIME Cache]\ntext/plain=a.desktop;\nx-scheme-handler/ed2k=c.desktop;a.desktop;\n"},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/c.desktop", App("c")}},
     "c.desktop"},
    {"a removal also hides what the cache says",
     {{"config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/ed2k=c.desktop;\n"},
      {"share/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/ed2k=c.desktop;\n"},
      {"share/applications/c.desktop", App("c")}},
     std::nullopt,
     false},
    {"a vendor folder: vendor-app.desktop is vendor/app.desktop",
     {{"config/mimeapps.list", Defaults("vendor-app.desktop")},
      {"share/applications/vendor/app.desktop", App("v")}},
     "vendor-app.desktop"},
    {"a vendor folder with a dash in its name",
     {{"config/mimeapps.list", Defaults("my-vendor-app.desktop")},
      {"share/applications/my-vendor/app.desktop", App("v")}},
     "my-vendor-app.desktop",
     false},
    {"the user's hidden copy deletes the system's entry",
     {{"config/mimeapps.list", Defaults("a.desktop;b.desktop")},
      {"data/applications/a.desktop", App("a") + "Hidden=true\n"},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")}},
     "b.desktop",
     false},
    {"no application: a link entry, a missing TryExec",
     {{"config/mimeapps.list", Defaults("link.desktop;try.desktop;a.desktop")},
      {"share/applications/link.desktop", "[Desktop Entry]\nType=Link\nURL=x\nExec=true\n"},
      {"share/applications/try.desktop", App("t") + "TryExec=/no/such/program\n"},
      {"share/applications/a.desktop", App("a")}},
     "a.desktop",
     false},
    {"the type in any case",
     {{"config/mimeapps.list", "[Default Applications]\nX-Scheme-Handler/ED2K=a.desktop\n"},
      {"share/applications/a.desktop", App("a")}},
     "a.desktop",
     false},
    {"ids that leave the applications folder",
     {{"config/mimeapps.list", Defaults("../evil.desktop;..-evil.desktop;a/../evil.desktop")},
      {"share/evil.desktop", App("evil")},
      {"share/applications/x/evil.desktop", App("evil")}},
     std::nullopt,
     false},
    {"the current desktop's own file first",
     {{"config/mimeapps.list", Defaults("a.desktop")},
      {"config/gnome-mimeapps.list", Defaults("b.desktop")},
      {"config/xfce-mimeapps.list", Defaults("c.desktop")},
      {"share/applications/a.desktop", App("a")},
      {"share/applications/b.desktop", App("b")},
      {"share/applications/c.desktop", App("c")}},
     "c.desktop",
     true,
     "XFCE:GNOME"},
    {"a desktop's own file has no associations",
     {{"config/gnome-mimeapps.list", "[Added Associations]\nx-scheme-handler/ed2k=a.desktop\n"},
      {"share/applications/a.desktop", App("a")}},
     std::nullopt,
     true,
     "GNOME"},
    {"garbage files",
     {{"config/mimeapps.list", QByteArray(300, '\xFF') + "\n[Default Applications\n=\n;;;"},
      {"etc-xdg/mimeapps.list", "x-scheme-handler/ed2k=a.desktop\n[Default Applications]\n"},
      {"share/applications/a.desktop", App("a")}},
     std::nullopt},
};

// What xdg-mime answers in this process's XDG world, without any desktop to ask.
QString XdgMimeDefault(const XdgFolders& folders) {
    // Starts empty instead of copying this process's environment, so variables of the running
    // session cannot lead xdg-mime to a real desktop's own tools or settings.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                             "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
        // A variable that is not set stays unset for xdg-mime too, instead of being passed on as
        // empty.
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    QProcess xdgMime;
    xdgMime.setProcessEnvironment(env);
    xdgMime.setWorkingDirectory(folders.Root());
    xdgMime.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("query"), QStringLiteral("default"), kEd2kLinkType});
    // Also reached when xdg-mime cannot be started. The returned text equals no desktop id, so the
    // comparison fails and shows the reason.
    if (!xdgMime.waitForFinished(30000))
        return QStringLiteral("(xdg-mime did not run: %1)").arg(xdgMime.errorString());
    // The output ends with a line break, which is trimmed off. When nothing is printed the result
    // is empty and equals the empty string the test uses for "no handler".
    return QString::fromUtf8(xdgMime.readAllStandardOutput()).trimmed();
}

class HandlerLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(HandlerLookup, FindsTheDesktopsHandler) {
    const LookupCase& c = GetParam();
    // Must come before the files and the variable below: it provides the root they are written
    // under, and it puts the variables back when the test ends.
    XdgFolders folders;
    if (c.currentDesktop)
        qputenv("XDG_CURRENT_DESKTOP", c.currentDesktop);
    for (const auto& [path, content] : c.files)
        XdgFolders::Write(folders.Root() + u'/' + QString::fromUtf8(path), content);

    const std::optional<DesktopEntry> found = DefaultApplicationFor(kEd2kLinkType);
    // Compared as optionals, so finding something where nothing is expected fails just like
    // finding the wrong id.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.handler);
    if (found) {
        // Follows from App: "true %u" with the link in place of %u gives two arguments, the
        // program and the link.
        EXPECT_EQ(DesktopEntryCommand(*found, QStringLiteral("ed2k://x")),
                  QStringList({"true", "ed2k://x"}));
    }
    // Asked after our own lookup and in the same folders, so both answers rest on the same files.
    if (c.xdgMimeAgrees) {
        EXPECT_EQ(XdgMimeDefault(folders), c.handler.value_or(QString()));
    }
}

// The prefix makes the suite's full name Table/HandlerLookup, which keeps it apart from the plain
// tests below that use the name HandlerLookup.
INSTANTIATE_TEST_SUITE_P(Table, HandlerLookup, ::testing::ValuesIn(kCases));

TEST(HandlerLookup, FilesAndFoldersComeFromTheXdgVariables) {
    XdgFolders folders;  // restores the variables afterwards
    qputenv("XDG_CONFIG_HOME", "/u/cfg");
    // Four parts, of which the second is empty and the third relative; both are skipped, leaving
    // /etc/one and /etc/two.
    qputenv("XDG_CONFIG_DIRS", "/etc/one::relative/dir:/etc/two");
    qputenv("XDG_DATA_HOME", "/u/data");
    qputenv("XDG_DATA_DIRS", "/s1:/s2");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    // Six folders with two files each make twelve entries. Configuration folders come before data
    // folders, the user's before the system's, and in each folder the file of the current desktop,
    // its name in lower case, before the general one.
    EXPECT_EQ(MimeAppsListFiles(),
              QStringList(
                  {"/u/cfg/kde-mimeapps.list", "/u/cfg/mimeapps.list", "/etc/one/kde-mimeapps.list",
                   "/etc/one/mimeapps.list", "/etc/two/kde-mimeapps.list", "/etc/two/mimeapps.list",
                   "/u/data/applications/kde-mimeapps.list", "/u/data/applications/mimeapps.list",
                   "/s1/applications/kde-mimeapps.list", "/s1/applications/mimeapps.list",
                   "/s2/applications/kde-mimeapps.list", "/s2/applications/mimeapps.list"}));
    // Desktop entries are looked up in the data folders alone, so the configuration folders do not
    // appear here.
    EXPECT_EQ(ApplicationFolders(),
              QStringList({"/u/data/applications", "/s1/applications", "/s2/applications"}));

    // Unset, empty or relative: the defaults under HOME and the system's.
    qputenv("HOME", "/home/someone");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_DIRS", "");
    qputenv("XDG_DATA_HOME", "relative");
    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_CURRENT_DESKTOP");
    // Without a current desktop there is one file for each folder. The relative data home is
    // ignored and not resolved against the working directory.
    EXPECT_EQ(MimeAppsListFiles(),
              QStringList({"/home/someone/.config/mimeapps.list", "/etc/xdg/mimeapps.list",
                           "/home/someone/.local/share/applications/mimeapps.list",
                           "/usr/local/share/applications/mimeapps.list",
                           "/usr/share/applications/mimeapps.list"}));
}

TEST(HandlerLookup, DesktopIdsAreFoundInTheDataFoldersInOrder) {
    XdgFolders folders;
    const QString user = folders.DataHome() + QStringLiteral("/applications");
    const QString system = folders.DataDir() + QStringLiteral("/applications");
    XdgFolders::Write(system + QStringLiteral("/a.desktop"), App("system"));
    // The entry lies two folders deep; its id joins the parts with dashes, so v/w/x.desktop is
    // found as v-w-x.desktop.
    XdgFolders::Write(system + QStringLiteral("/v/w/x.desktop"), App("deep"));
    EXPECT_EQ(FindDesktopEntryFile(QStringLiteral("a.desktop")), system + "/a.desktop");
    EXPECT_EQ(FindDesktopEntryFile(QStringLiteral("v-w-x.desktop")), system + "/v/w/x.desktop");
    // Written after the first lookup of the same id, so the next check also shows that the earlier
    // answer is not remembered.
    XdgFolders::Write(user + QStringLiteral("/a.desktop"), App("user"));
    EXPECT_EQ(FindDesktopEntryFile(QStringLiteral("a.desktop")), user + "/a.desktop");
    // Ids of the wrong form: no suffix, no name before the suffix, a slash, a longer suffix. The
    // one with a slash comes close to the existing v/w/x.desktop, so taking it as a path would
    // find a file.
    for (const char* id : {"none.desktop", "a", ".desktop", "v/w-x.desktop", "v-w-x.desktopx"})
        EXPECT_EQ(FindDesktopEntryFile(QString::fromUtf8(id)), std::nullopt) << id;
    // With the suffix this is 308 characters, more than the 255 bytes a file name may have on
    // common Linux file systems; the lookup has to answer "not found" here too.
    EXPECT_EQ(FindDesktopEntryFile(QString(300, u'a') + ".desktop"), std::nullopt);
}

}  // namespace
