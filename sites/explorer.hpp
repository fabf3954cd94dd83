// SPDX-License-Identifier: GPL-3.0-or-later
// The web browser a site tab shows: a Chromium view filling the widget.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

class QWebEngineView;
class QVBoxLayout;

class CExplorer1 : public QWidget {
    Q_OBJECT
  public:
    explicit CExplorer1(QWidget* parent = nullptr);

    // Loads the page. A page that cannot be loaded shows the browser's own error page. Texts
    // that are not valid URLs as they stand (a keyword with spaces or Chinese in the path) are
    // read tolerantly, so the server gets them as UTF-8 percent-encoding. A text that is no URL
    // even then is ignored. While the browser is hidden the page is only remembered and loads
    // when the browser is shown: the window navigates its hidden browser at start, and Chromium
    // should not start before a site is really shown.
    void Navigate(const QString& url);

    // The address last loaded, as the browser has it; empty before the first Navigate.
    QString CurrentUrl() const;

    // The browser view, created here when Navigate has not done so yet. Creating it starts
    // Chromium's processes, so call this only when a page is about to be shown.
    QWebEngineView* View();

    // Whether the browser view exists yet.
    bool HasView() const { return m_view != nullptr; }

  protected:
    void showEvent(QShowEvent* e) override;

  signals:
    // Emitted once the browser has been told to load `url` (the text given to Navigate).
    void navigated(const QString& url);

  private:
    QVBoxLayout* m_layout = nullptr;
    // Made on first use: Chromium costs tens of megabytes and several processes, and the main
    // window creates its browser hidden at start, long before a site tab may be chosen.
    QWebEngineView* m_view = nullptr;
    QUrl m_url;
    bool m_loadPending = false;  // m_url waits for the browser to be shown
};

// Call before the QApplication exists. Lets the browser share OpenGL contexts with the rest of
// the program, as Qt WebEngine needs, and turns Chromium's sandbox off for root, for whom
// Chromium refuses to start with it; a note on stderr says so.
void PrepareWebEngine();
