// SPDX-License-Identifier: GPL-3.0-or-later
// The web browser a site tab shows: a Chromium view filling the widget, from the browser module
// that is loaded when the first page is shown.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>

#include "sites/browser_view.hpp"
#include "sites/outside_link.hpp"

class QLabel;
class QVBoxLayout;

class CExplorer1 : public QWidget {
    Q_OBJECT
  public:
    // `moduleFolder`: where the browser module is (empty: beside the running program).
    explicit CExplorer1(QWidget* parent = nullptr, const QString& moduleFolder = {});
    ~CExplorer1() override;

    // Loads the page. A page that cannot be loaded shows the browser's own error page. Texts
    // that are not valid URLs as they stand (a keyword with spaces or Chinese in the path) are
    // read tolerantly, so the server gets them as UTF-8 percent-encoding. A text that is no URL
    // even then is ignored. While the browser is hidden the page is only remembered and loads
    // when the browser is shown: the window navigates its hidden browser at start, and Chromium
    // should not start before a site is really shown.
    void Navigate(const QString& url);

    // The address last loaded, as the browser has it; empty before the first Navigate.
    QString CurrentUrl() const;

    // The browser, loaded and created here when Navigate has not done so yet: this starts
    // Chromium, so call it only when a page is about to be shown. Null when the browser module
    // cannot be used; the widget then says why in the browser's place (Problem()).
    BrowserView* View();

    // Whether the browser exists yet.
    bool HasView() const { return m_view != nullptr; }
    // Why there is no browser, once it was asked for and could not be had; empty otherwise.
    QString Problem() const { return m_problem; }

    // The page's title, and a script run in the page (`done` gets its value later); nothing
    // before the browser exists.
    QString Title() const;
    void RunScript(const QString& script, std::function<void(const QVariant&)> done);

    // What links to other applications use (the message box, the desktop's handlers, starting
    // programs); the real ones unless a test sets others.
    void SetOutsideLinkServices(OutsideLinkServices services) {
        m_linkServices = std::move(services);
    }

  protected:
    void showEvent(QShowEvent* e) override;

  signals:
    // The user followed a well-formed eD2k file link on a page (IsEd2kFileLink): it is for the
    // download path, as a row's download button hands over its link.
    void ed2kLinkClicked(const QString& link);

    // Emitted once the browser has been told to load `url` (the text given to Navigate).
    void navigated(const QString& url);
    // Emitted when a page has finished loading, `ok` when it loaded.
    void loadFinished(bool ok);

  private:
    void ShowProblem();
    // A link the browser does not load itself: ed2k file links are announced, any other is
    // offered to the desktop's application for its scheme once the user agrees.
    void OnOutsideLink(const QString& scheme, const QString& link);

    QVBoxLayout* m_layout = nullptr;
    QString m_moduleFolder;
    // Made on first use: Chromium costs tens of megabytes and several processes, and the main
    // window creates its browser hidden at start, long before a site tab may be chosen.
    std::unique_ptr<BrowserView> m_view;
    QString m_problem;
    QLabel* m_problemLabel = nullptr;
    QUrl m_url;
    bool m_loadPending = false;  // m_url waits for the browser to be shown
    OutsideLinkServices m_linkServices = OutsideLinkServices::Real();
    // True while a followed link is dealt with: its message boxes run their own event loops, in
    // which a page could report further links; those are dropped rather than stacked.
    bool m_handlingLink = false;
};
