// SPDX-License-Identifier: GPL-3.0-or-later
// A link on a site page that another application would open (a magnet: link, a mailto: link,
// anything but the web and ed2k file links): the user is asked first, in the program's message
// box, whether the application the desktop opens such links with may have it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "handoff/thunder.hpp"
#include "platform/desktop_entry.hpp"

class QWidget;

// What opening such a link uses from outside; tests replace pieces.
struct OutsideLinkServices {
    // The message boxes and the start of the handler, as the download button has them.
    HandoffServices handoff;
    // The desktop's application for a MIME type ("x-scheme-handler/magnet"), if it has one.
    std::function<std::optional<DesktopEntry>(const QString& mimeType)> handlerFor;

    static OutsideLinkServices Real();
};

// Offers `link` (of `scheme`, as the page had it; empty when the browser could not read it) to
// the desktop's application for "x-scheme-handler/<scheme>": asks "是否用“NAME”打开网页上的SCHEME
// 链接?" (OK and Cancel) and on OK starts that application's command with the link, without a
// shell. Without such an application, or without a readable link, the user is told that the
// link was not opened, and nothing is started. A command that cannot be started is reported as
// the download button reports its ed2k handler's.
void OpenOutsideLink(const QString& scheme, const QString& link, QWidget* owner,
                     const OutsideLinkServices& services);
