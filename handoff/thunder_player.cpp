// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>

#include "handoff/install_prompt.hpp"
#include "handoff/thunder.hpp"
#include "platform/registry.hpp"

namespace {

const QString kNoPlayerText =
    QStringLiteral("需要迅雷影音来播放p2p视频，是否访问迅雷主页来下载迅雷影音?");
// Tells the player who sent the file.
const QString kSender = QStringLiteral("korvitan");

}  // namespace

void PlayWithThunderPlayer(const QByteArray& link, const QByteArray& fileName,
                           const QString& thunderDownloadPage, QWidget* owner,
                           const HandoffServices& services) {
    if (!RegistryKeyExists(kThunderPlayerKey)) {
        OfferThunderDownload(kNoPlayerText, thunderDownloadPage, owner, services);
        return;
    }
    const std::optional<QString> player =
        ReadRegistryPathValue(kThunderPlayerKey, QStringLiteral("Path"));
    if (!player) {
        OfferThunderDownload(kNoPlayerText, thunderDownloadPage, owner, services);
        return;
    }
    // The file name comes from a search server. Each argument is handed over as it is, so
    // quotes or spaces in the name stay inside its one argument and cannot add others.
    const QStringList args = {QString::fromUtf8(link),
                              QStringLiteral("/sname"),
                              QString::fromUtf8(fileName),
                              QStringLiteral("/sstartfrom"),
                              kSender,
                              QStringLiteral("/sopenfrom"),
                              kSender};
    // The player shows its own window; if it does not start there is nothing useful to add.
    services.startProcess(*player, args);
}
