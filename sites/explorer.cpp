// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/explorer.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <cstdio>

CExplorer1::CExplorer1(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

QWebEngineView* CExplorer1::View() {
    if (m_view == nullptr) {
        m_view = new QWebEngineView(this);
        m_layout->addWidget(m_view);
    }
    return m_view;
}

void CExplorer1::Navigate(const QString& url) {
    const QUrl target(url, QUrl::TolerantMode);
    if (!target.isValid()) {
        // Nothing the browser could show; keep what is there rather than a blank page.
        return;
    }
    m_url = target;
    m_loadPending = !isVisible();
    if (!m_loadPending)
        View()->load(target);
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
                View()->load(m_url);
            }
        },
        Qt::QueuedConnection);
}

QString CExplorer1::CurrentUrl() const {
    if (m_view != nullptr && !m_view->url().isEmpty())
        return m_view->url().toString(QUrl::FullyEncoded);
    return m_url.toString(QUrl::FullyEncoded);
}

void PrepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() != 0)
        return;
    static bool noted = false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!noted) {
        noted = true;
        std::fprintf(stderr,
                     "quillon: running as root, so the web browser's sandbox is turned off "
                     "(Chromium does not start a sandboxed browser for root); run Quillon as "
                     "a normal user to keep it.\n");
    }
}
