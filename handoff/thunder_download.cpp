// SPDX-License-Identifier: GPL-3.0-or-later
#include <QVariantList>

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

bool DownloadWithThunder(const QString& link, const QString& thunderDownloadPage, QWidget* owner,
                         const HandoffServices& services) {
    if (!RegistryKeyExists(kThunderDownloaderKey)) {
        // Without Thunder the link goes to the eD2k client the desktop opens such links with,
        // if there is one; only a desktop without either gets the offer.
        if (const std::optional<DesktopEntry> handler = DefaultApplicationFor(kEd2kLinkType))
            return DownloadWithDesktopHandler(*handler, link, owner, services);
        OfferThunderDownload(kNoThunderText, thunderDownloadPage, owner, services);
        return true;
    }
    // Only a readable version shows that the installation is whole; the number itself does not
    // matter.
    if (!ReadRegistryWideValue(kThunderDownloaderKey, QStringLiteral("Version"))) {
        services.systemMessage(owner, kCaption, kRegistryErrorText);
        return true;
    }
    if (!ThunderAgentAvailable()) {
        services.systemMessage(owner, kCaption, kNoAgentText);
        return true;
    }

    // The agent is told the link and nothing else: the other strings stay empty and the
    // numbers are the ones it takes for a single link handed over from outside.
    const QVariantList addTask = {link, QString(), QString(), QString(), QString(), 1, 0, -1};
    const QVariantList commit = {1};
    QString error;
    if (!InvokeThunderAgent(THUNDER_AGENT_ADD_TASK, addTask, &error) ||
        !InvokeThunderAgent(THUNDER_AGENT_COMMIT_TASKS, commit, &error)) {
        services.systemMessage(owner, kCaption, kCallFailedText + error);
        return false;
    }
    return true;
}
