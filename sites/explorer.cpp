// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/explorer.hpp"

#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>
#include <utility>

#include "sites/browser_module.hpp"
#include "sites/page_links.hpp"

CExplorer1::CExplorer1(QWidget* parent, const QString& moduleFolder)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_moduleFolder(moduleFolder) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

CExplorer1::~CExplorer1() {
    // The view widget would otherwise outlive its owner for a moment, inside ~QWidget.
    if (m_view != nullptr)
        delete m_view->Widget();
}

BrowserView* CExplorer1::View() {
    if (m_view != nullptr || !m_problem.isEmpty())
        return m_view.get();
    const BrowserModule module = LoadBrowserModule(m_moduleFolder);
    if (!module.Usable()) {
        m_problem = module.problem;
        ShowProblem();
        return nullptr;
    }
    m_view.reset(module.create(this));
    m_view->SetLoadFinished([this](bool ok) { emit loadFinished(ok); });
    m_view->SetOutsideLinkFollowed(
        [this](const QString& scheme, const QString& link) { OnOutsideLink(scheme, link); });
    m_layout->addWidget(m_view->Widget());
    return m_view.get();
}

// Without its module the browser cannot show pages; the rest of the program works on, and the
// place of the pages says what is missing.
void CExplorer1::ShowProblem() {
    m_problemLabel = new QLabel(this);
    m_problemLabel->setObjectName(QStringLiteral("browserProblem"));
    m_problemLabel->setWordWrap(true);
    m_problemLabel->setAlignment(Qt::AlignCenter);
    m_problemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problemLabel->setText(
        m_problem +
        QStringLiteral("\n\n网站标签页无法显示网页；eMule 搜索不受影响。请重新安装 Quillon。"));
    m_layout->addWidget(m_problemLabel);
    m_problemLabel->show();
}

void CExplorer1::OnOutsideLink(const QString& scheme, const QString& link) {
    if (m_handlingLink)
        return;
    m_handlingLink = true;
    if (IsEd2kFileLink(link))
        emit ed2kLinkClicked(link);
    else
        OpenOutsideLink(scheme, link, window(), m_linkServices);
    m_handlingLink = false;
}

void CExplorer1::Navigate(const QString& url) {
    const QUrl target(url, QUrl::TolerantMode);
    if (!target.isValid()) {
        // Nothing the browser could show; keep what is there rather than a blank page.
        return;
    }
    m_url = target;
    m_loadPending = !isVisible();
    if (!m_loadPending) {
        if (BrowserView* view = View())
            view->Load(target);
    }
    emit navigated(url);
}

void CExplorer1::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!m_loadPending)
        return;
    // Later in this turn of the event loop: a tab that shows the browser navigates right after,
    // and then only its page is loaded.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_loadPending && isVisible()) {
                m_loadPending = false;
                if (BrowserView* view = View())
                    view->Load(m_url);
            }
        },
        Qt::QueuedConnection);
}

QString CExplorer1::CurrentUrl() const {
    if (m_view != nullptr && !m_view->Url().isEmpty())
        return m_view->Url().toString(QUrl::FullyEncoded);
    return m_url.toString(QUrl::FullyEncoded);
}

QString CExplorer1::Title() const {
    return m_view != nullptr ? m_view->Title() : QString();
}

void CExplorer1::RunScript(const QString& script, std::function<void(const QVariant&)> done) {
    if (m_view != nullptr)
        m_view->RunScript(script, std::move(done));
}
