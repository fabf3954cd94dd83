// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <optional>
#include <ostream>

#include "registry_folders.hpp"

// Checks how registry keys and values are read from ini-like files in the XDG configuration
// folders. Most of the ground is covered by a table: each row gives the content of the user's and
// the system file and the expected answers, and one parameterised test writes the files into
// private folders and compares. Separate tests cover the spelling of key paths, buffer limits,
// files that must be passed over, and the list of folders searched. The printers here only make
// failure messages readable.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using quillon::testing::RegistryFolders;

// Written as a caller passes it, with a trailing backslash and no root. The header below names the
// same key as a file does, with HKEY_LOCAL_MACHINE in front and no backslash at the end.
const QString kKey = QStringLiteral("Software\\Quillon Test\\Key\\");
const QByteArray kHeader = "[HKEY_LOCAL_MACHINE\\Software\\Quillon Test\\Key]\n";

// Byte strings with NULs in them, whole.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
    // N counts the literal's own terminator, hence N - 1. Passing the length keeps inner NULs,
    // where a conversion from a plain char pointer would stop at the first one.
    return QByteArray(text, N - 1);
}

QByteArray Repeat(const QByteArray& unit, int times) {
    return unit.repeated(times);
}

// What the files hold, and what is read back from key kKey.
struct RegistryCase {
    // Shown by PrintTo() when a case fails; it is not part of the test's name.
    const char* what;
    std::optional<QByteArray> user;    // the user's file; none when nullopt
    std::optional<QByteArray> system;  // the system folder's file
    bool keyExists;
    std::optional<QString> path;     // "Path", read narrow into 300 bytes
    std::optional<QString> version;  // "Version", read wide into 80 bytes
};

// 99 three-byte characters and 2 more bytes: 299 bytes of UTF-8, the most that fits with the
// terminator.
const QByteArray kPath299 = Repeat("\xE4\xB8\xAD", 99) + "ab";
// 99 * 3 + 3 = 300 bytes, which with the terminator needs 301 and so misses the 300-byte buffer by
// one.
const QByteArray kPath300 = Repeat("\xE4\xB8\xAD", 99) + "abc";
// A character outside the basic plane takes two UTF-16 code units: 39 units, then 40.
const QByteArray kVersion39 = Repeat("7", 37) + "\xF0\x9F\x98\x80";
// 38 + 2 = 40 units, and 41 with the terminator, are 82 bytes against a buffer of 80. The 39-unit
// string needs exactly 40 * 2 = 80.
const QByteArray kVersion40 = Repeat("7", 38) + "\xF0\x9F\x98\x80";

// The first file that has the key answers for all its values: where the user's file has only Path
// and the system file has Version=9, Version is expected to be missing, not 9. Likewise a value
// that is too long or holds a NUL is expected as no value, never as a shortened one. The rows use
// the strings defined above, which must stay above, since globals in one source file are
// initialised in order of definition.
const RegistryCase kCases[] = {
    {"no files at all", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
    {"exact names", kHeader + "Path=/opt/player\nVersion=7.9.1\n", std::nullopt, true,
     "/opt/player", "7.9.1"},
    {"names in another case, CRLF, blanks and comments",
     "; Thunder\r\n[ hkey_local_machine\\SOFTWARE\\quillon test\\KEY ]\r\n"
     "# installed by hand\r\n  PATH =  /opt/player  \r\nversion=1\r\n",
     std::nullopt, true, "/opt/player", "1"},
    {"a byte order mark before the first section", "\xEF\xBB\xBF" + kHeader + "Path=/p\n",
     std::nullopt, true, "/p", std::nullopt},
    {"the key without values", kHeader, std::nullopt, true, std::nullopt, std::nullopt},
    {"empty values are values", kHeader + "Path=\nVersion=\n", std::nullopt, true, "", ""},
    {"values after the next section are not the key's",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Other]\nPath=/opt/other\n", std::nullopt, true,
     std::nullopt, std::nullopt},
    {"only the first section of the name counts",
     kHeader + "Version=2\n" + kHeader + "Path=/opt/second\n", std::nullopt, true, std::nullopt,
     "2"},
    {"the first of a value's lines counts", kHeader + "Path=/one\npath=/two\n", std::nullopt, true,
     "/one", std::nullopt},
    {"a sub key is another key",
     "[HKEY_LOCAL_MACHINE\\Software\\Quillon Test\\Key\\Sub]\nPath=/sub\n", std::nullopt, false,
     std::nullopt, std::nullopt},
    {"a key written with its trailing backslash is another key",
     "[HKEY_LOCAL_MACHINE\\Software\\Quillon Test\\Key\\]\nPath=/x\n", std::nullopt, false,
     std::nullopt, std::nullopt},
    {"a key outside HKEY_LOCAL_MACHINE", "[Software\\Quillon Test\\Key]\nPath=/x\n", std::nullopt,
     false, std::nullopt, std::nullopt},
    {"the system file when the user's lacks the key",
     "[HKEY_LOCAL_MACHINE\\Software\\Other]\nPath=/user\n", kHeader + "Path=/system\n", true,
     "/system", std::nullopt},
    {"the user's file over the system file", kHeader + "Path=/user\n",
     kHeader + "Path=/system\nVersion=9\n", true, "/user", std::nullopt},
    {"the user's key hides the system key's values", kHeader, kHeader + "Path=/system\nVersion=9\n",
     true, std::nullopt, std::nullopt},
    {"Path of 299 bytes", kHeader + "Path=" + kPath299 + "\n", std::nullopt, true,
     QString::fromUtf8(kPath299), std::nullopt},
    {"Path of 300 bytes", kHeader + "Path=" + kPath300 + "\n", std::nullopt, true, std::nullopt,
     std::nullopt},
    {"Version of 39 characters", kHeader + "Version=" + kVersion39 + "\n", std::nullopt, true,
     std::nullopt, QString::fromUtf8(kVersion39)},
    {"Version of 40 characters", kHeader + "Version=" + kVersion40 + "\n", std::nullopt, true,
     std::nullopt, std::nullopt},
    {"a value with a NUL in it", kHeader + Bytes("Path=/bin/true\0 --evil\nVersion=1\0\n"),
     std::nullopt, true, std::nullopt, std::nullopt},
    {"garbage",
     Bytes("\0\xFF\xFE[\x01=\n[HKEY_LOCAL_MACHINE\\Software\\Quillon Test\\Key\n=Path\n"
           "Path=/before/any/section\n]]]\n[]\n[\n\xC3\x28=\xA0\xA1\n"),
     std::nullopt, false, std::nullopt, std::nullopt},
    {"garbage in the user's file, the key in the system file", Repeat(Bytes("\x80[=]\0\n"), 500),
     kHeader + "Path=/system\n", true, "/system", std::nullopt},
};

// GoogleTest finds this by argument type and prints the description in place of the raw bytes of
// the structure.
void PrintTo(const RegistryCase& c, std::ostream* os) {
    *os << c.what;
}

class RegistryTable : public ::testing::TestWithParam<RegistryCase> {};

// Every case gets fresh folders. A file given as nullopt is not written at all, which differs from
// writing an empty one.
TEST_P(RegistryTable, ReadsWhatTheFilesSay) {
    const RegistryCase& c = GetParam();
    RegistryFolders folders;
    if (c.user)
        folders.WriteUser(*c.user);
    if (c.system)
        folders.WriteSystem(*c.system);

    // Existence is checked apart from the values, because a missing value alone does not tell an
    // absent key from a key without that value.
    EXPECT_EQ(RegistryKeyExists(kKey), c.keyExists);
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path")), c.path);
    EXPECT_EQ(ReadRegistryWideValue(kKey, QStringLiteral("Version")), c.version);
}

// GoogleTest allows only letters, digits and underscores in these names, so the descriptions with
// their blanks cannot serve. The index does, which means that a row inserted in the middle
// renumbers the cases after it.
INSTANTIATE_TEST_SUITE_P(Files, RegistryTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

TEST(Registry, KeyPathsWithAndWithoutTheTrailingBackslashAreTheSameKey) {
    RegistryFolders folders;
    folders.WriteUser(kHeader + "Path=/opt/player\n");
    // One section in the file answers to all three spellings: the trailing backslash is optional
    // in the key asked for, and case does not matter. The value name is also asked for in lower
    // case.
    for (const QString& key : {QStringLiteral("Software\\Quillon Test\\Key\\"),
                               QStringLiteral("Software\\Quillon Test\\Key"),
                               QStringLiteral("software\\quillon test\\key\\")}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(RegistryKeyExists(key));
        EXPECT_EQ(ReadRegistryPathValue(key, QStringLiteral("path")), "/opt/player");
    }
    // The parent of an existing key does not exist unless it has a section of its own. An empty
    // path and a lone backslash name no key, and an empty value name finds nothing.
    EXPECT_FALSE(RegistryKeyExists(QStringLiteral("Software\\Quillon Test\\")));
    EXPECT_FALSE(RegistryKeyExists(QString()));
    EXPECT_FALSE(RegistryKeyExists(QStringLiteral("\\")));
    EXPECT_EQ(ReadRegistryPathValue(kKey, QString()), std::nullopt);
}

TEST(Registry, TheBufferSizeDecidesWhatFits) {
    RegistryFolders folders;
    folders.WriteUser(kHeader + "Path=abcd\nVersion=abcd\n");
    // Sizes are in bytes and include the terminator. Narrow "abcd" needs 4 + 1 = 5 bytes, wide
    // "abcd" needs (4 + 1) * 2 = 10; one byte less gives no value instead of a cut one.
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path"), 5), "abcd");
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path"), 4), std::nullopt);
    EXPECT_EQ(ReadRegistryWideValue(kKey, QStringLiteral("Version"), 10), "abcd");
    EXPECT_EQ(ReadRegistryWideValue(kKey, QStringLiteral("Version"), 9), std::nullopt);
}

TEST(Registry, FilesThatAreNoRegistryFilesAreSkipped) {
    RegistryFolders folders;
    folders.WriteSystem(kHeader + "Path=/system\n");
    const QString userFile = RegistryFolders::FileIn(folders.UserFolder());

    // Larger than any registry file: not read at all, though the key is at its start.
    folders.WriteUser(kHeader + "Path=/user\n" + QByteArray(1024 * 1024, '#'));
    // The user's file has the same key with another value, and the padding is only a comment line,
    // so getting "/system" shows that the size alone ruled the file out.
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path")), "/system");

    // A folder, and a pipe nobody writes to, which must not block the reader.
    ASSERT_TRUE(QFile::remove(userFile));
    // Puts a folder where the registry file is expected. The lookup has to go on to the system
    // file and not end there.
    ASSERT_TRUE(QDir().mkpath(userFile));
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path")), "/system");
    ASSERT_TRUE(QDir().rmdir(userFile));
    // Opening a pipe for reading normally waits for a writer, so a reader that did not guard
    // against this would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(userFile).constData(), 0600), 0);
    EXPECT_EQ(ReadRegistryPathValue(kKey, QStringLiteral("Path")), "/system");
    // The existence check has to get past the pipe as well, not only the reading of values.
    EXPECT_TRUE(RegistryKeyExists(kKey));
}

TEST(Registry, FilesComeFromTheXdgConfigFolders) {
    RegistryFolders folders;  // restores the variables afterwards
    const QString suffix = QStringLiteral("/Lorvane/registry.ini");

    qputenv("XDG_CONFIG_HOME", "/home/u/cfg");
    // Holds an empty and a relative entry between two absolute ones. Both are expected to drop
    // out, the rest to keep their order after the user's folder.
    qputenv("XDG_CONFIG_DIRS", "/etc/one::relative/dir:/etc/two");
    EXPECT_EQ(RegistryFiles(),
              QStringList({"/home/u/cfg" + suffix, "/etc/one" + suffix, "/etc/two" + suffix}));

    // Unset, empty or relative: the defaults.
    const QByteArray home = qgetenv("HOME");
    // A known home folder makes the default path predictable. The real one was saved above and is
    // put back on the last line; the checks between are EXPECT and not ASSERT, so a failure does
    // not skip that.
    qputenv("HOME", "/home/someone");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(RegistryFiles(),
              QStringList({"/home/someone/.config" + suffix, "/etc/xdg" + suffix}));
    // A relative folder and an empty list must give the same defaults as unset variables, so
    // nothing is looked up relative to the current directory.
    qputenv("XDG_CONFIG_HOME", "relative");
    qputenv("XDG_CONFIG_DIRS", "");
    EXPECT_EQ(RegistryFiles(),
              QStringList({"/home/someone/.config" + suffix, "/etc/xdg" + suffix}));
    qputenv("HOME", home);
}

}  // namespace
