// SPDX-License-Identifier: GPL-3.0-or-later
#include <QVariantList>
#include <QWidget>

#include "handoff/desktop_handler.hpp"
#include "handoff/install_prompt.hpp"
#include "handoff/thunder.hpp"
#include "handoff/thunder_agent.hpp"
#include "platform/mime_apps.hpp"
#include "platform/registry.hpp"

namespace {

const QString kCaption = QStringLiteral("提示");
const QString kNoThunderText =
    QStringLiteral("需要迅雷进行下载，或您复制链接后自行处理，是否访问迅雷主页来下载迅雷?");
const QString kRegistryErrorText = QStringLiteral("错误: 无法查询有关注册表信息!");
const QString kNoAgentText = QStringLiteral("创建迅雷IDispatch接口对象失败！");
const QString kCallFailedText = QStringLiteral("错误: 调用迅雷下载接口失败!\n");

}  // namespace

void DownloadWithThunder(const QString& link, const QString& thunderDownloadPage, QWidget* owner,
                         const HandoffServices& services, const std::function<void()>& submitted) {
    if (!RegistryKeyExists(kThunderDownloaderKey)) {
        // Without Thunder the link goes to the eD2k client the desktop opens such links with,
        // if there is one; only a desktop without either gets the offer.
        if (const std::optional<DesktopEntry> handler = DefaultApplicationFor(kEd2kLinkType)) {
            if (StartLinkHandler(QStringLiteral("ed2k"), *handler, link, owner, services))
                submitted();
            return;
        }
        OfferThunderDownload(kNoThunderText, thunderDownloadPage, owner, services);
        submitted();
        return;
    }
    // Only a readable version shows that the installation is whole; the number itself does not
    // matter.
    if (!ReadRegistryWideValue(kThunderDownloaderKey, QStringLiteral("Version"))) {
        services.systemMessage(owner, kCaption, kRegistryErrorText);
        submitted();
        return;
    }
    if (!ThunderAgentAvailable()) {
        services.systemMessage(owner, kCaption, kNoAgentText);
        submitted();
        return;
    }

    // The agent is told the link and nothing else: the other strings stay empty and the
    // numbers are the ones it takes for a single link handed over from outside. The commit
    // goes only after the agent has taken the link. The answers come later on this thread;
    // with the owner gone they are dropped unread.
    const QVariantList addTask = {link, QString(), QString(), QString(), QString(), 1, 0, -1};
    auto failed = [owner, services](const QString& error) {
        services.systemMessage(owner, kCaption, kCallFailedText + error);
    };
    InvokeThunderAgent(THUNDER_AGENT_ADD_TASK, addTask, owner,
                       [owner, failed, submitted](bool ok, const QString& error) {
                           if (!ok) {
                               failed(error);
                               return;
                           }
                           const QVariantList commit = {1};
                           InvokeThunderAgent(THUNDER_AGENT_COMMIT_TASKS, commit, owner,
                                              [failed, submitted](bool ok, const QString& error) {
                                                  if (ok)
                                                      submitted();
                                                  else
                                                      failed(error);
                                              });
                       });
}
