// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ini_profile.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <cstddef>

#include "temp_config_file.hpp"

namespace {

// Byte strings with NULs in them, whole.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
    // N includes the literal's closing NUL, so N - 1 drops that one and keeps those inside: "a\0b"
    // has N = 4 and gives 3 bytes.
    return QByteArray(text, N - 1);
}

// Tests put raw bytes into the file at m_path, call the profile functions on it and, after writes,
// compare the raw bytes again.
class IniProfile : public TempConfigFile {
  protected:
    // The default is a text that no test file contains, so a missing key can be told from one that
    // is present but empty.
    QString Str(const char* section, const char* key) const {
        return GetPrivateProfileString(section, key, "<default>", m_path);
    }
};

// The first [Main] holds two Width keys, and a second [main] follows with Height=480 and Width=1.
// Neither value from the later section may be found, because only the first matching section
// counts.
const QByteArray kSample =
    "; settings\n"
    "# another comment\n"
    "top=outside any section\n"
    "[Main]\n"
    "  Width = 640 \n"
    "Title=  Quillon search  \n"
    "empty=\n"
    "width=999\n"
    "noequals\n"
    ";Height=5\n"
    "[ Other Section ]\n"
    "Key=other\n"
    "[main]\n"
    "Height=480\n"
    "Width=1\n";

TEST_F(IniProfile, ReadsValuesByWindowsRules) {
    WriteFile(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"Main", "Width", "640"},             // blanks around name and value ignored
        {"MAIN", "width", "640"},             // names are case-insensitive; first key wins
        {" main ", " WIDTH ", "640"},         // blanks around the caller's names too
        {"Main", "Title", "Quillon search"},  // inner blanks kept
        {"Main", "empty", ""},                // present but empty is not the default
        {"Main", "Height", "<default>"},      // commented out; the later [main] is not read
        {"Main", "noequals", "<default>"},    // a line without '=' is no key
        {"Main", "Key", "<default>"},         // keys of the next section do not leak back
        {"other section", "key", "other"},    // blanks inside a section name kept
        {"Missing", "Width", "<default>"},
        {"", "top", "<default>"},             // keys before the first section belong nowhere
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str(c.section, c.key), QString(c.expected)) << c.section << "/" << c.key;
    }
}

TEST_F(IniProfile, MissingFileOrEmptyPathGivesDefaults) {
    // No file has been written yet, so m_path names nothing. Further down the file exists, and the
    // empty path alone is the reason for the defaults.
    EXPECT_EQ(Str("Main", "Width"), "<default>");
    EXPECT_EQ(GetPrivateProfileInt("Main", "Width", 42, m_path), 42);
    WriteFile(kSample);
    EXPECT_EQ(GetPrivateProfileString("Main", "Width", "d", QString()), "d");
    EXPECT_EQ(GetPrivateProfileInt("Main", "Width", -3, QString()), -3);
    EXPECT_FALSE(WritePrivateProfileString("Main", "Width", "1", QString()));
}

TEST_F(IniProfile, IntegerIsTheLeadingDigits) {
    struct Case {
        const char* value;
        int expected;
    };
    // One optional minus sign and then digits count, up to the first other character: "3 4" gives
    // 3, while "+5" stops at the plus and gives 0. Values beyond the range of int are held at its
    // limits, so 2147483648, one more than INT_MAX, reads as INT_MAX.
    const Case cases[] = {
        {"7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-15", -15},
        {"-", 0},
        {"--5", 0},
        {"+5", 0},
        {"0012", 12},
        {"3 4", 3},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        WriteFile(QByteArray("[S]\nn=") + c.value + "\n");
        // The default 77 is not among the expected values, so falling back to it cannot pass for a
        // parsed number.
        EXPECT_EQ(GetPrivateProfileInt("S", "n", 77, m_path), c.expected) << c.value;
    }
    WriteFile("[S]\nother=1\n");
    // Only an absent key yields the default; an empty or non-numeric value gave 0 above.
    EXPECT_EQ(GetPrivateProfileInt("S", "n", 77, m_path), 77);
}

TEST_F(IniProfile, WritesInPlaceAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        QByteArray before;
        const char* section;
        const char* key;
        const char* value;
        QByteArray after;
    };
    // A replaced line is rebuilt from the caller's spelling, so "  Width = 640 " becomes
    // "width=800", but it keeps its line ending. A new key follows the section's last entry, ahead
    // of trailing blank lines and comments. When the file lacks a final newline, "[A]\nx=1" gets
    // one before the added y=2 and none after it, whereas an added section does end with a
    // newline.
    const Case cases[] = {
        {"replace keeps neighbours and the key's position",
         "; c\n[Main]\na=1\n  Width = 640 \nb=2\n\n[Next]\nWidth=3\n", "main", "width", "800",
         "; c\n[Main]\na=1\nwidth=800\nb=2\n\n[Next]\nWidth=3\n"},
        {"only the first matching key is replaced", "[S]\nk=1\nk=2\n", "S", "k", "3",
         "[S]\nk=3\nk=2\n"},
        {"missing key goes after the section's last entry",
         "[A]\nx=1\n; about B\n\n[B]\ny=2\n", "A", "z", "9",
         "[A]\nx=1\nz=9\n; about B\n\n[B]\ny=2\n"},
        {"missing key in an empty section", "[A]\n[B]\n", "A", "z", "9", "[A]\nz=9\n[B]\n"},
        {"missing key in the last section", "[A]\nx=1\n", "a", "y", "2", "[A]\nx=1\ny=2\n"},
        {"missing section goes at the end", "[A]\nx=1\n", "B", "y", "2",
         "[A]\nx=1\n[B]\ny=2\n"},
        {"no trailing newline: section", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        {"no trailing newline: key", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2"},
        {"CRLF lines are kept, the replaced one too", "[A]\r\nx=1\r\ny=2\r\n", "A", "x", "5",
         "[A]\r\nx=5\r\ny=2\r\n"},
        {"value is stored as given, read back trimmed", "", "A", "t", " padded ",
         "[A]\nt= padded \n"},
        {"UTF-8 value", "", "A", "name", "K\xC3\xB6ln", "[A]\nname=K\xC3\xB6ln\n"},
        {"invalid UTF-8 elsewhere survives", "[A]\nbad=\xFF\xFE\n", "A", "x", "1",
         "[A]\nbad=\xFF\xFE\nx=1\n"},
    };
    for (const Case& c : cases) {
        WriteFile(c.before);
        EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, m_path)) << c.name;
        // Compares raw bytes, because reading back through the profile functions would not reveal
        // damage to comments, line endings or invalid UTF-8.
        EXPECT_EQ(ReadFile(), c.after) << c.name;
    }
}

// A whole section at once: its key lines are replaced, in the order given, right after its
// header; its comments and blank lines and every line outside it stay as they were.
TEST_F(IniProfile, WritesAWholeSectionAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    // In the case with comments, 3=old disappears because the new entries have no key 3, and 1=a
    // lands above the note although 1=old stood below it. New lines take their ending from the
    // header line, which is why a CRLF header gives CRLF entries.
    const Case cases[] = {
        {"no file", "", "[H]\n1=a\n2=b\n"},
        {"missing section goes at the end", "[A]\nx=1", "[A]\nx=1\n[H]\n1=a\n2=b\n"},
        {"keys replaced, fewer or more, comments and neighbours kept",
         "; top\n[A]\nx=1\n[h]\n3=old\n; note\n1=old\n\n[B]\n1=keep\n",
         "; top\n[A]\nx=1\n[h]\n1=a\n2=b\n; note\n\n[B]\n1=keep\n"},
        {"only the first matching section", "[H]\n9=x\n[H]\n8=y\n",
         "[H]\n1=a\n2=b\n[H]\n8=y\n"},
        {"header as the unterminated last line", "[A]\nx=1\n[H]", "[A]\nx=1\n[H]\n1=a\n2=b"},
        {"CRLF header gives CRLF lines", "[H]\r\n1=z\r\n[B]\r\nq=1\r\n",
         "[H]\r\n1=a\r\n2=b\r\n[B]\r\nq=1\r\n"},
        {"invalid UTF-8 elsewhere survives", "[A]\nbad=\xFF\n[H]\n1=x\n",
         "[A]\nbad=\xFF\n[H]\n1=a\n2=b\n"},
    };
    const QList<ProfileEntry> entries = {{"1", "a"}, {"2", "b"}};
    for (const Case& c : cases) {
        // Each case starts without a file, so an empty "before" really tests creation and nothing
        // is left over from the previous case.
        QFile::remove(m_path);
        if (!c.before.isEmpty())
            WriteFile(c.before);
        EXPECT_TRUE(WritePrivateProfileSection("H", entries, m_path)) << c.name;
        EXPECT_EQ(ReadFile(), c.after) << c.name;
        // The list must come back equal in content and in order.
        EXPECT_EQ(GetPrivateProfileSection("H", m_path), entries) << c.name;
    }

    // Nothing is written when any entry could not be read back as given.
    WriteFile("[H]\n1=x\n");
    // In the first list the good entry precedes the bad one, so a writer that stored entries one
    // at a time would leave 1=a behind. The unchanged file at the end shows that a refusal covers
    // the whole section.
    const QList<QList<ProfileEntry>> refused = {
        {{"1", "a"}, {"2", "two\nlines"}}, {{"k=v", "a"}}, {{";1", "a"}}, {{"", "a"}}};
    for (const auto& bad : refused)
        EXPECT_FALSE(WritePrivateProfileSection("H", bad, m_path));
    EXPECT_FALSE(WritePrivateProfileSection("H]", entries, m_path));
    EXPECT_EQ(ReadFile(), "[H]\n1=x\n");
}

TEST_F(IniProfile, FirstWriteCreatesTheFileButNotItsFolder) {
    EXPECT_TRUE(WritePrivateProfileString("Main", "Width", "640", m_path));
    EXPECT_EQ(ReadFile(), "[Main]\nWidth=640\n");
    EXPECT_EQ(GetPrivateProfileInt("Main", "Width", 0, m_path), 640);

    const QString deeper = m_dir.filePath("no/such/folder/config.ini");
    EXPECT_FALSE(WritePrivateProfileString("Main", "Width", "640", deeper));
    // Looks at the topmost missing folder, so a path created only in part would be noticed too.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("no")));
}

TEST_F(IniProfile, RefusesWhatCannotBeStoredOnOneLine) {
    WriteFile("[A]\nx=1\n");
    struct Case {
        QString section;
        QString key;
        QString value;
    };
    // Such input would read back as something else: a line break splits the entry, "k=v" would
    // become key k with value v=1, and ";x" would turn into a comment. The fields are QString
    // because a NUL inside a C string would end it early.
    const Case cases[] = {
        {"A", "x", "two\nlines"}, {"A", "x", "cr\rhere"}, {"A\nB", "x", "1"},
        {"A", "x\ny", "1"},       {"A", "k=v", "1"},      {"A]", "x", "1"},
        {"", "x", "1"},           {"A", "", "1"},         {"A", ";x", "1"},
        {"A", "x", QString("nul") + QChar(0)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, m_path))
            << c.section.toStdString() << "/" << c.key.toStdString();
    }
    // One check after the loop is enough, since a write by one of the cases would have changed the
    // file.
    EXPECT_EQ(ReadFile(), "[A]\nx=1\n");
}

TEST_F(IniProfile, HostileContentNeverBreaksReading) {
    struct Case {
        const char* name;
        QByteArray content;
        const char* expectedX;  // value of [A] x
    };
    // "[A" without its bracket opens no section, so x=3 is passed over and x=4 is found. A lone CR
    // does not end a line, so x=7 is not seen as a key of its own.
    const Case cases[] = {
        {"NUL bytes", Bytes("[A]\n\0\0=\0\nx=1\n"), "1"},
        {"binary garbage", Bytes("\x01\xFF[\x80\n=\n[\n]\n===\n[A]\nx=2"), "2"},
        {"section header without ']'", "[A\nx=3\n[A]\nx=4\n", "4"},
        {"no trailing newline", "[A]\nx=5", "5"},
        {"CRLF endings", "[A]\r\nx=6\r\n", "6"},
        {"lone CR lines", "[A]\rx=7\r", "<default>"},
        {"only separators", "\n\n\n=\n]\n[]\n", "<default>"},
    };
    for (const Case& c : cases) {
        WriteFile(c.content);
        EXPECT_EQ(Str("A", "x"), QString(c.expectedX)) << c.name;
        // Damaged content must also accept a write, and the new key has to be found again among
        // the odd bytes.
        EXPECT_TRUE(WritePrivateProfileString("A", "y", "ok", m_path)) << c.name;
        EXPECT_EQ(Str("A", "y"), "ok") << c.name;
    }
}

TEST_F(IniProfile, OversizedFileReadsAsDefaultsAndIsNotRewritten) {
    // The file begins with a well-formed x=1, so getting the default shows that the whole file is
    // turned down and not read up to a limit. Its size is 8 + 1048576 bytes, just above 1 MiB.
    QByteArray big("[A]\nx=1\n");
    big.append(QByteArray(1024 * 1024, ';'));
    WriteFile(big);
    EXPECT_EQ(Str("A", "x"), "<default>");
    EXPECT_EQ(GetPrivateProfileInt("A", "x", 9, m_path), 9);
    // A file that reads as defaults must not be rewritten from that result, or its content would
    // be lost.
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "2", m_path));
    EXPECT_EQ(ReadFile(), big);
}

TEST_F(IniProfile, PathThatIsNotARegularFile) {
    EXPECT_EQ(GetPrivateProfileString("A", "x", "d", m_dir.path()), "d");
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "1", m_dir.path()));
    // /dev/zero can be opened but has no end, so a reader that simply read everything would never
    // return.
    EXPECT_EQ(GetPrivateProfileString("A", "x", "d", "/dev/zero"), "d");
}

}  // namespace
