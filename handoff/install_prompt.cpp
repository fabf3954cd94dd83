// SPDX-License-Identifier: GPL-3.0-or-later
#include "handoff/install_prompt.hpp"

#include "widgets/message_box.hpp"

// Asks through the caller's message box service and opens the page only on DLG_RESULT_OK; any
// other result, such as Cancel, does nothing.
void OfferThunderDownload(const QString& text, const QString& thunderDownloadPage, QWidget* owner,
                          const HandoffServices& services) {
    const int answer = services.messageBox(owner, QStringLiteral("提示"), text, BOX_OKCANCEL);
    if (answer == DLG_RESULT_OK)
        services.openUrl(thunderDownloadPage);
}
