// SPDX-License-Identifier: GPL-3.0-or-later
// How a skinned button reports a click: its parent receives the button's control id as a
// command and dispatches ids to its handlers in one table.
#pragma once

class CommandTarget {
  public:
    virtual ~CommandTarget() = default;

    // Called synchronously, on the user-interface thread, while the button is still in its
    // event handler. The handler may delete the button.
    virtual void OnCommand(int id) = 0;

  protected:
    CommandTarget() = default;
    CommandTarget(const CommandTarget&) = default;
    CommandTarget& operator=(const CommandTarget&) = default;
};
