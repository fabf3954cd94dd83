// SPDX-License-Identifier: GPL-3.0-or-later
// Handing a link to the application the desktop opens such links with, for instance aMule's
// "ed2k" tool for ed2k:// links, when Thunder is not installed.
#pragma once

#include <QString>

#include "handoff/thunder.hpp"
#include "platform/desktop_entry.hpp"

// Starts `handler`, the desktop's application for links of `scheme` ("ed2k", "magnet", ...),
// on `link` by its desktop entry's command line, without a shell, so the link reaches it as one
// argument exactly as it is (shell-quoted where the line puts it inside double quotes, as for
// "sh -c"). True when it was started; otherwise the user is told why in a message box (caption
// "提示", naming the scheme) and the result is false.
bool StartLinkHandler(const QString& scheme, const DesktopEntry& handler, const QString& link,
                      QWidget* owner, const HandoffServices& services);
