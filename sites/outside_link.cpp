// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/outside_link.hpp"

#include "handoff/desktop_handler.hpp"
#include "platform/mime_apps.hpp"
#include "widgets/message_box.hpp"

namespace {

// Texts for the user; %1 and %2 stay open until OpenOutsideLink fills them with names already
// shortened for the box.
const QString kCaption = QStringLiteral("提示");
const QString kAskText = QStringLiteral("是否用“%1”打开网页上的%2链接?");
const QString kNoHandlerText = QStringLiteral("没有可以打开%1链接的程序，链接未打开!");
const QString kUnreadableText = QStringLiteral("无法读取网页上的%1链接，链接未打开!");

}  // namespace

OutsideLinkServices OutsideLinkServices::Real() {
    OutsideLinkServices s;
    s.handoff = HandoffServices::Real();
    s.handlerFor = [](const QString& mimeType) { return DefaultApplicationFor(mimeType); };
    return s;
}

void OpenOutsideLink(const QString& scheme, const QString& link, QWidget* owner,
                     const OutsideLinkServices& services) {
    const QString lowerScheme = scheme.toLower();
    // Only the boxes get the shortened form. The handler lookup and StartLinkHandler need the
    // whole scheme, so "MAGNET" is looked up as "x-scheme-handler/magnet".
    const QString shownScheme = ShortenedForBox(lowerScheme);
    const auto& messageBox = services.handoff.messageBox;
    // The scheme may be known while the link is empty, and the box then still names it.
    if (scheme.isEmpty() || link.isEmpty()) {
        messageBox(owner, kCaption, kUnreadableText.arg(shownScheme), BOX_OK);
        return;
    }
    const std::optional<DesktopEntry> handler =
        services.handlerFor(QStringLiteral("x-scheme-handler/") + lowerScheme);
    if (!handler) {
        messageBox(owner, kCaption, kNoHandlerText.arg(shownScheme), BOX_OK);
        return;
    }
    const QString name = ShortenedForBox(handler->name);
    // The two-argument arg() fills both places in one pass, so an application name that itself
    // holds "%2" is shown as it is.
    if (messageBox(owner, kCaption, kAskText.arg(name, shownScheme), BOX_OKCANCEL) !=
        DLG_RESULT_OK)
        return;
    StartLinkHandler(lowerScheme, *handler, link, owner, services.handoff);
}
