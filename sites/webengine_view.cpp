// SPDX-License-Identifier: GPL-3.0-or-later
// The browser module (libquillon-browser.so): the one place that links Qt WebEngine. The program
// loads it on first use (browser_module.cpp) and talks to it only through BrowserView.
#include <QMetaObject>
#include <QPointer>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <utility>

#include "sites/browser_view.hpp"
#include "sites/page_links.hpp"

namespace {

// Runs in a script world of its own, which the page's scripts cannot see or change. It keeps the
// address of the link the user clicked last, for the links whose text no QUrl can hold (an eD2k
// link "ed2k://|file|...|/" reads as an address with an invalid host, and the web engine hands
// it over as an empty QUrl). Only clicks of the user count: a click a script makes is not
// trusted, and a click elsewhere forgets the link.
const QString kClickRecorder = QStringLiteral(R"JS(
(function () {
    var clicked = "";
    document.addEventListener("click", function (event) {
        if (!event.isTrusted)
            return;
        var target = event.target instanceof Element ? event.target : null;
        var link = target ? target.closest("a[href], area[href]") : null;
        clicked = link && typeof link.href === "string" ? link.href : "";
    }, true);
    window.quillonTakeClickedLink = function () {
        var link = clicked;
        clicked = "";
        return link;
    };
})();
)JS");
const QString kTakeClickedLink =
    QStringLiteral("typeof quillonTakeClickedLink === 'function' ? quillonTakeClickedLink() : ''");

using OutsideLinkFollowed = std::function<void(const QString& scheme, const QString& link)>;

// A page that loads only what the browser shows itself. Qt WebEngine by default hands a link of
// any other scheme to QDesktopServices, that is to whatever application the desktop has for it,
// with no question; here such links are refused and reported instead.
class GuardedPage final : public QWebEnginePage {
  public:
    explicit GuardedPage(QObject* parent) : QWebEnginePage(parent) {
        // The web engine asks about another scheme only when the user followed the link;
        // navigations a script starts on its own are dropped before they get here. This is Qt's
        // default, set here because the reports below rely on it.
        settings()->setUnknownUrlSchemePolicy(
            QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
        QWebEngineScript recorder;
        recorder.setName(QStringLiteral("quillon-click-recorder"));
        recorder.setWorldId(QWebEngineScript::ApplicationWorld);
        recorder.setInjectionPoint(QWebEngineScript::DocumentCreation);
        recorder.setRunsOnSubFrames(false);
        recorder.setSourceCode(kClickRecorder);
        scripts().insert(recorder);
        // No page opens windows of its own (there is no createWindow), but a link that would
        // open one is still a link followed.
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest& request) {
                    if (request.isUserInitiated() &&
                        !BrowserShowsScheme(request.requestedUrl().scheme()))
                        Report(request.requestedUrl());
                });
    }

    void SetOutsideLinkFollowed(OutsideLinkFollowed followed) { m_followed = std::move(followed); }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (BrowserShowsScheme(url.scheme()))
            return true;
        Report(url);
        return false;
    }

  private:
    // Reported later: this runs inside the web engine's navigation, where no dialog may open.
    void Report(const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        const QString text = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        const QPointer<GuardedPage> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, scheme, text] {
                if (self == nullptr)
                    return;
                if (!text.isEmpty()) {
                    self->Tell(scheme, text);
                    return;
                }
                self->runJavaScript(kTakeClickedLink, QWebEngineScript::ApplicationWorld,
                                    [self, scheme](const QVariant& value) {
                                        QString link = value.toString();
                                        // Only the link this navigation was for.
                                        if (!link.startsWith(scheme + u':', Qt::CaseInsensitive))
                                            link.clear();
                                        if (self != nullptr)
                                            self->Tell(scheme, link);
                                    });
            },
            Qt::QueuedConnection);
    }

    void Tell(const QString& scheme, const QString& link) {
        if (m_followed)
            m_followed(scheme, link);
    }

    OutsideLinkFollowed m_followed;
};

class WebEngineBrowserView final : public BrowserView {
  public:
    explicit WebEngineBrowserView(QWidget* parent)
        : m_view(new QWebEngineView(parent)), m_page(new GuardedPage(m_view)) {
        m_view->setPage(m_page);
        QObject::connect(m_view, &QWebEngineView::loadFinished, m_view, [this](bool ok) {
            if (m_finished)
                m_finished(ok);
        });
    }

    ~WebEngineBrowserView() override {
        // The view belongs to its parent, but must not call back into an owner that is gone.
        if (m_view != nullptr)
            QObject::disconnect(m_view, nullptr, m_view, nullptr);
        if (m_page != nullptr)
            m_page->SetOutsideLinkFollowed(nullptr);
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

    void SetOutsideLinkFollowed(OutsideLinkFollowed followed) override {
        if (m_page != nullptr)
            m_page->SetOutsideLinkFollowed(std::move(followed));
    }

  private:
    QPointer<QWebEngineView> m_view;
    QPointer<GuardedPage> m_page;  // the view's page, owned by the view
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
