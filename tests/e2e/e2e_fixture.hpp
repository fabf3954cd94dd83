// SPDX-License-Identifier: GPL-3.0-or-later
// What every end-to-end test does with the real program: set up its world, start it and wait
// for its window, read its status line, read the display's clipboard, end it with Esc.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "quillon_instance.hpp"

namespace quillon::testing {

class QuillonE2eTest : public ::testing::Test {
  protected:
    // Sets up the private world; `shapeServer` adjusts each fake server's options.
    void Launch(const std::function<void(int, server_options&)>& shapeServer = {});

    // Starts the program and waits for its main window (an empty id when none came).
    ShownWindow StartMain();

    // Waits until the status line shows `expected`; the last screenshot is kept in `shot`.
    bool WaitForStatus(const ShownWindow& window, const QString& expected, QImage& shot,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool WaitForStatus(const ShownWindow& window, const QString& expected);

    // Types `keyword` into the keyword box and waits until the rows the servers hold for it
    // are counted on the status line. Starts the search with Return.
    bool SearchWithReturn(const ShownWindow& window, const QString& keyword, int expectedRows);

    // The text on the display's clipboard, asked for by a program on that display.
    QString Clipboard();
    // Puts `text` on the display's clipboard from another program, which holds it until some
    // program copies: after the program under test ends, the clipboard still shows `text` only
    // when the program never copied. True once the clipboard shows it.
    bool OwnClipboard(const QString& text);

    // Closes the message box titled `title` (a regular expression) with Return once it shows.
    bool ConfirmBox(const QString& title);

    // Esc in the main window ends the program at once, and well.
    void QuitWithEscape(const ShownWindow& window, int index = 0);

    void TearDown() override;

    std::unique_ptr<QuillonInstance> instance;
};

}  // namespace quillon::testing
