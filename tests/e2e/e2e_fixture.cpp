// SPDX-License-Identifier: GPL-3.0-or-later
#include "e2e_fixture.hpp"

#include <QProcess>
#include <cstdio>

namespace quillon::testing {

// The other helpers dereference `instance`, so a test calls this before any of them. Server
// options are shaped here, while the instance is being built.
void QuillonE2eTest::Launch(const std::function<void(int, server_options&)>& shapeServer) {
    instance = std::make_unique<QuillonInstance>(shapeServer);
    ASSERT_TRUE(instance->Problem().isEmpty()) << instance->Problem().toStdString();
}

// A missing window is recorded as a non-fatal failure, because gtest's fatal assertions cannot be
// used in a function that returns a value. Callers stop on an empty `id` themselves.
ShownWindow QuillonE2eTest::StartMain() {
    instance->Start();
    const auto window = instance->WaitForMainWindow();
    EXPECT_TRUE(window) << "no main window; the program said:\n" << instance->Log().toStdString();
    return window.value_or(ShownWindow{});
}

bool QuillonE2eTest::WaitForStatus(const ShownWindow& window, const QString& expected, QImage& shot,
                                   std::chrono::milliseconds timeout) {
    // Declared outside the polling lambda so that a timeout can report the last text read.
    QString seen;
    const bool ok = Eventually(
        [&] {
            shot = instance->Shot(window);
            seen = shot.isNull() ? QString("(no screenshot)") : StatusOn(shot);
            return seen == expected;
        },
        timeout);
    if (!ok) {
        ADD_FAILURE() << "status line shows " << seen.toStdString() << ", not "
                      << expected.toStdString();
    }
    return ok;
}

bool QuillonE2eTest::WaitForStatus(const ShownWindow& window, const QString& expected) {
    QImage shot;
    return WaitForStatus(window, expected, shot);
}

bool QuillonE2eTest::SearchWithReturn(const ShownWindow& window, const QString& keyword,
                                      int expectedRows) {
    // The steps run in order and stop at the first that fails. The status must be kIdle at the
    // start, so after a finished search, which leaves kDone, the list has to be emptied before the
    // next call.
    if (!WaitForStatus(window, kIdle) ||
        !instance->Click(window, KeywordBox(window.geometry.size())) || !instance->Type(keyword) ||
        !instance->Key("Return") || !WaitForStatus(window, kDone))
        return false;
    std::optional<int> rows;
    const bool counted = Eventually([&] {
        // The second argument is 30 when one row is expected and 45 when 45 are, so it never drops
        // below the expected count. An unreadable count is an empty optional, which equals no
        // number, so polling goes on.
        rows = RowCountOn(instance->Shot(window), std::max(30, expectedRows));
        return rows == expectedRows;
    });
    EXPECT_TRUE(counted) << "the status line counts " << (rows ? *rows : -1) << " rows, not "
                         << expectedRows;
    return counted;
}

QString QuillonE2eTest::Clipboard() {
    const ToolResult read = instance->Desktop().Run(CLIPBOARD_READER_PATH, {});
    // A failed read comes back as text too, so it shows up in the caller's comparison and message.
    return read.ok() ? QString::fromUtf8(read.out)
                     : QString("(no clipboard: %1)").arg(QString::fromUtf8(read.err));
}

bool QuillonE2eTest::OwnClipboard(const QString& text) {
    QProcess& owner = instance->StartHelper(CLIPBOARD_READER_PATH, {"--own", text});
    // Waits for a whole line, so that `readLine` below cannot return half of the word.
    const bool said = Eventually([&] { return owner.canReadLine(); }, std::chrono::seconds(30));
    if (!said || owner.readLine() != "owned\n") {
        ADD_FAILURE() << "the clipboard owner did not start: "
                      << owner.readAllStandardError().toStdString();
        return false;
    }
    QString seen;
    // The owner's word is not enough: a separate reader process must get the same text back.
    const bool shown = Eventually(
        [&] {
            seen = Clipboard();
            return seen == text;
        },
        std::chrono::seconds(30));
    if (!shown)
        ADD_FAILURE() << "the clipboard shows " << seen.toStdString() << ", not "
                      << text.toStdString();
    return shown;
}

bool QuillonE2eTest::ConfirmBox(const QString& title) {
    const auto box = instance->WaitForWindow(title, {}, std::chrono::seconds(30));
    // No failure is recorded here; the caller has to check the result.
    if (!box)
        return false;
    instance->Focus(*box);
    return instance->Key("Return") &&
           Eventually([&] { return instance->Windows(title).empty(); }, std::chrono::seconds(30));
}

void QuillonE2eTest::QuitWithEscape(const ShownWindow& window, int index) {
    QProcess& process = instance->Process(index);
    // Checked before the key is sent, so an earlier exit is not put down to Esc.
    ASSERT_EQ(process.state(), QProcess::Running) << instance->Log(index).toStdString();
    instance->Focus(window);
    instance->Key("Escape");
    ASSERT_TRUE(process.waitForFinished(30000)) << "Esc did not end the program";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << instance->Log(index).toStdString();
    EXPECT_EQ(process.exitCode(), 0);
}

void QuillonE2eTest::TearDown() {
    // A strict server refuses what a real one would not take, and says why: whatever the test
    // saw on the screen, the program must not have sent any such packet.
    if (instance) {
        // Servers taken away stay as null entries, so `i` still names the right server.
        const auto& servers = instance->Servers();
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (!servers[i])  // a server the test took away
                continue;
            for (const std::string& error : servers[i]->client_errors())
                ADD_FAILURE() << "server " << i << ": " << error;
        }
    }
    // Comes after the server check, so a refused packet alone also prints the log.
    if (HasFailure() && instance)
        std::fprintf(stderr, "program output:\n%s\n", qPrintable(instance->Log()));
}

}  // namespace quillon::testing
