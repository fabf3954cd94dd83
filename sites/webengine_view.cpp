// SPDX-License-Identifier: GPL-3.0-or-later
// The browser module (libquillon-browser.so): the one place that links Qt WebEngine. The program
// loads it on first use (browser_module.cpp) and talks to it only through BrowserView.
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <utility>

#include "sites/browser_view.hpp"

namespace {

class WebEngineBrowserView final : public BrowserView {
  public:
    explicit WebEngineBrowserView(QWidget* parent) : m_view(new QWebEngineView(parent)) {
        QObject::connect(m_view, &QWebEngineView::loadFinished, m_view, [this](bool ok) {
            if (m_finished)
                m_finished(ok);
        });
    }

    ~WebEngineBrowserView() override {
        // The view belongs to its parent, but must not call back into an owner that is gone.
        if (m_view != nullptr)
            QObject::disconnect(m_view, nullptr, m_view, nullptr);
    }

    QWidget* Widget() override { return m_view; }

    void Load(const QUrl& url) override {
        if (m_view != nullptr)
            m_view->load(url);
    }

    QUrl Url() const override { return m_view != nullptr ? m_view->url() : QUrl(); }

    QString Title() const override { return m_view != nullptr ? m_view->title() : QString(); }

    void SetLoadFinished(std::function<void(bool)> finished) override {
        m_finished = std::move(finished);
    }

    void RunScript(const QString& script, std::function<void(const QVariant&)> done) override {
        if (m_view == nullptr)
            return;
        m_view->page()->runJavaScript(script, [done = std::move(done)](const QVariant& value) {
            if (done)
                done(value);
        });
    }

  private:
    QPointer<QWebEngineView> m_view;
    std::function<void(bool)> m_finished;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int quillon_browser_interface() {
    return kBrowserInterfaceVersion;
}

extern "C" __attribute__((visibility("default"))) BrowserView* quillon_browser_create(
    QWidget* parent) {
    return new WebEngineBrowserView(parent);
}
