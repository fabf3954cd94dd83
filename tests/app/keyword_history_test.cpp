// SPDX-License-Identifier: GPL-3.0-or-later
// The keyword history: its order, its limit, and its [HISTORY] section in the settings file.
#include "app/keyword_history.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <initializer_list>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

#include "temp_config_file.hpp"

namespace {

// "k1" ... "kN", the oldest last.
QStringList Numbered(int newest) {
    QStringList list;
    // Counting down puts the newest first, the order the history keeps: Numbered(3) gives k3, k2,
    // k1, and Numbered(0) an empty list.
    for (int i = newest; i >= 1; --i)
        list << QStringLiteral("k%1").arg(i);
    return list;
}

using KeywordHistoryFile = TempConfigFile;

// Runs AddToKeywordHistory over small histories first, then over one that already holds fifty,
// where adding must also drop an entry.
TEST(KeywordHistory, NewestFirstEachKeywordOnceAtMostFifty) {
    struct Case {
        const char* name;
        QStringList before;
        std::initializer_list<const char*> searched;
        QStringList after;
    };
    // Two keywords are the same when they differ only in case; blanks make them different. So
    // "MATRIX" replaces "Matrix" and moves in front of "film", while " a", "a " and "a" stand side
    // by side.
    const Case cases[] = {
        {"first keyword", {}, {"film"}, {"film"}},
        {"newest first", {}, {"a", "b", "c"}, {"c", "b", "a"}},
        {"searched again moves to the top", {}, {"a", "b", "c", "a"}, {"a", "c", "b"}},
        {"the newest again changes nothing", {"a", "b"}, {"a"}, {"a", "b"}},
        {"case is ignored, the latest spelling kept", {"film", "Matrix"}, {"MATRIX"},
         {"MATRIX", "film"}},
        {"blanks count", {"a"}, {" a", "a "}, {"a ", " a", "a"}},
        {"an empty keyword is not kept", {"a"}, {""}, {"a"}},
        {"CJK", {}, {"星球大战", "星球 大战"}, {"星球 大战", "星球大战"}},
    };
    // Every case works on its own copy of `before`, so no case sees what another one added.
    for (const Case& c : cases) {
        QStringList history = c.before;
        for (const char* keyword : c.searched)
            AddToKeywordHistory(history, QString::fromUtf8(keyword));
        EXPECT_EQ(history, c.after) << c.name;
    }

    // Full: a new keyword drops the oldest; one already there drops nothing.
    QStringList history = Numbered(50);
    // The list held k50 to k1. "new" takes the front, k50 moves to index 1 and k1 falls off the
    // end, which leaves k2 last.
    AddToKeywordHistory(history, "new");
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history.first(), "new");
    EXPECT_EQ(history[1], "k50");
    EXPECT_EQ(history.last(), "k2");
    // k2 is now the last of the fifty. Searching it again moves that entry to the front instead of
    // adding one, so the size stays 50 and k3 becomes the last.
    AddToKeywordHistory(history, "k2");
    ASSERT_EQ(history.size(), 50);
    EXPECT_EQ(history[0], "k2");
    EXPECT_EQ(history[1], "new");
    EXPECT_EQ(history.last(), "k3");
}

// Texts that mean something to a settings file are written so that they come back as they
// were, and the rest of the file stays byte for byte.
TEST_F(KeywordHistoryFile, HostileKeywordsRoundTripAndOtherLinesStay) {
    // Each text would be misread if written raw or trimmed: as a comment, a section header, an
    // escape or a line end. QChar(0xD800) is half of a surrogate pair and has no UTF-8 form of its
    // own.
    const QStringList hostile = {
        QStringLiteral("a=b"),
        QStringLiteral(";not a comment"),
        QStringLiteral("#nor this"),
        QStringLiteral("[OPTIONS]"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("\""),
        QStringLiteral("  blanks at both ends  "),
        QStringLiteral("\u3000全角空格\u3000"),
        QStringLiteral("C:\\new\\u0041"),
        QStringLiteral("tab\there"),
        QStringLiteral("two\nlines\r"),
        QString(QChar(0xD800)) + QStringLiteral("x"),
        QStringLiteral("emoji 🎬 'single'"),
        QStringLiteral("del\x7F"),
    };
    // The line ends are mixed on purpose, and the section holds an old key and a comment, so the
    // comparison shows exactly which lines a save replaces.
    const QByteArray before =
        "; my settings\r\n"
        "[OPTIONS]\r\n"
        "FullScreen=1\r\n"
        "[HISTORY]\n"
        "7=\"old\"\n"
        "; kept comment\n"
        "\n"
        "[SITES]\n"
        "Site1=http://127.0.0.1:9\n";
    WriteFile(before);

    ASSERT_TRUE(SaveKeywordHistory(hostile, m_path));
    const QByteArray expected =
        "; my settings\r\n"
        "[OPTIONS]\r\n"
        "FullScreen=1\r\n"
        "[HISTORY]\n"
        "1=\"a=b\"\n"
        "2=\";not a comment\"\n"
        "3=\"#nor this\"\n"
        "4=\"[OPTIONS]\"\n"
        "5=\"\"quoted\"\"\n"
        "6=\"\"\"\n"
        "7=\"  blanks at both ends  \"\n"
        "8=\"\xE3\x80\x80\xE5\x85\xA8\xE8\xA7\x92\xE7\xA9\xBA\xE6\xA0\xBC\xE3\x80\x80\"\n"
        "9=\"C:\\\\new\\\\u0041\"\n"
        "10=\"tab\\u0009here\"\n"
        "11=\"two\\u000Alines\\u000D\"\n"
        "12=\"\\uD800x\"\n"
        "13=\"emoji \xF0\x9F\x8E\xAC 'single'\"\n"
        "14=\"del\\u007F\"\n"
        "; kept comment\n"
        "\n"
        "[SITES]\n"
        "Site1=http://127.0.0.1:9\n";
    // The bytes are checked before loading: a round trip alone would also pass if writer and
    // reader shared the same mistake.
    EXPECT_EQ(ReadFile(), expected);
    const QStringList loaded = LoadKeywordHistory(m_path, 999);
    // The sizes must match before the loop, which indexes `loaded` by the positions of `hostile`.
    ASSERT_EQ(loaded.size(), hostile.size());
    for (qsizetype i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(loaded[i], hostile[i]) << i;

    // A shorter history leaves no old key behind.
    ASSERT_TRUE(SaveKeywordHistory({QStringLiteral("only")}, m_path));
    EXPECT_EQ(ReadFile(),
              "; my settings\r\n[OPTIONS]\r\nFullScreen=1\r\n[HISTORY]\n1=\"only\"\n"
              "; kept comment\n\n[SITES]\nSite1=http://127.0.0.1:9\n");
}

// A hand-edited or damaged section: what can be read is read, the rest is left out.
TEST_F(KeywordHistoryFile, DamagedEntriesAreSkipped) {
    // Longer than the 999 characters the load below allows for one keyword.
    const QByteArray longValue(1200, 'L');
    // Keys 1, 7, 9, 10 and 50 survive. The others fail on missing quotes, a bad or unfinished
    // escape, an empty value, a key that is not a plain number from 1 to 50, a repeated key, or a
    // keyword already read in another case ("SEVEN"). Key 11 is in range but stands in a second
    // section, which is not read.
    WriteFile("[OPTIONS]\n"
              "FullScreen=1\n"
              "[history]\n"
              "1=\"good one\"\n"
              "2=no quotes\n"
              "3=\"bad \\q escape\"\n"
              "4=\"\"\n"
              "5=\"ends in a backslash\\\"\n"
              "6=\"short \\u12\"\n"
              "7=\"seven\"\n"
              "8=\"SEVEN\"\n"
              "01=\"zero-padded key\"\n"
              "x=\"not a number\"\n"
              "9=\"" + longValue + "\"\n"
              "10=\"\\u004b\\u004B\"\n"
              "7=\"a second 7\"\n"
              "51=\"beyond fifty\"\n"
              "50=\"fifty\"\n"
              "=\"no key\"\n"
              "[HISTORY]\n"
              "11=\"a second section\"\n");
    const QStringList loaded = LoadKeywordHistory(m_path, 999);
    ASSERT_EQ(loaded.size(), 5);
    EXPECT_EQ(loaded[0], "good one");
    EXPECT_EQ(loaded[1], "seven");
    // A value that is too long is cut to the limit, not dropped.
    EXPECT_EQ(loaded[2], QString(999, QChar('L')));
    // Both escapes are U+004B, so hexadecimal digits count in either case.
    EXPECT_EQ(loaded[3], "KK");
    EXPECT_EQ(loaded[4], "fifty");
}

// Thousands of entries: the first fifty keys are read, in key order, whatever the line order.
TEST_F(KeywordHistoryFile, AnOversizedSectionGivesFiftyEntries) {
    QByteArray content = "[HISTORY]\n";
    // Key 3000 comes first and key 1 last, so a reader that stopped after fifty lines would return
    // k3000 to k2951.
    for (int i = 3000; i >= 1; --i)
        content += QByteArray::number(i) + "=\"k" + QByteArray::number(i) + "\"\n";
    WriteFile(content);
    const QStringList loaded = LoadKeywordHistory(m_path, 999);
    ASSERT_EQ(loaded.size(), 50);
    EXPECT_EQ(loaded.first(), "k1");
    EXPECT_EQ(loaded[1], "k2");
    EXPECT_EQ(loaded.last(), "k50");
}

TEST_F(KeywordHistoryFile, AMissingFileGivesNoHistoryAndSavingCreatesIt) {
    // A file that does not exist reads as an empty history.
    EXPECT_TRUE(LoadKeywordHistory(m_path, 999).isEmpty());
    ASSERT_TRUE(SaveKeywordHistory({"b", "a"}, m_path));
    EXPECT_EQ(ReadFile(), "[HISTORY]\n1=\"b\"\n2=\"a\"\n");
    // More than fifty are never written.
    ASSERT_TRUE(SaveKeywordHistory(Numbered(52), m_path));
    // Numbered(52) runs from k52 to k1. The first fifty are written, so key 50 holds k3, and the
    // check on the file's end shows that neither k2 nor k1 follows.
    const QByteArray file = ReadFile();
    EXPECT_TRUE(file.startsWith("[HISTORY]\n1=\"k52\"\n2=\"k51\"\n")) << file.left(40).data();
    EXPECT_TRUE(file.endsWith("\n50=\"k3\"\n")) << file.right(40).data();
}

}  // namespace
