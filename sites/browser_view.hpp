// SPDX-License-Identifier: GPL-3.0-or-later
// The web browser as the program sees it. The browser itself (Qt WebEngine, that is Chromium)
// lives in a module of its own, libquillon-browser.so beside the program, which is loaded the
// first time a site tab shows a page: the web engine and the OpenGL it brings cost tens of
// megabytes that a user of the eD2k list alone never needs. Nothing of the web engine shows
// through this header, so the program itself does not link it.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWidget;

class BrowserView {
  public:
    virtual ~BrowserView() = default;

    // The widget that shows the pages; a child of the parent given at creation, so Qt deletes
    // it with that parent.
    virtual QWidget* Widget() = 0;

    virtual void Load(const QUrl& url) = 0;
    // The address the browser shows or is loading; empty before the first Load.
    virtual QUrl Url() const = 0;
    virtual QString Title() const = 0;

    // Called with the outcome of every page load (true: loaded).
    virtual void SetLoadFinished(std::function<void(bool)> finished) = 0;
    // Runs a script in the page and calls `done` with its value, later, on the window thread.
    virtual void RunScript(const QString& script, std::function<void(const QVariant&)> done) = 0;

    // Called, later on the window thread, when the user follows a link on a page whose scheme
    // the browser does not load itself (BrowserShowsScheme in page_links.hpp is false), also
    // one that would open a new window: `scheme` in lower case, `link` the link's text, empty
    // when it could not be read. The browser neither loads such a link nor hands it to the
    // desktop; what becomes of it is the program's decision. Only links followed by a person
    // (a click, a key) are reported: a page's script cannot send one without the user's action.
    virtual void SetOutsideLinkFollowed(
        std::function<void(const QString& scheme, const QString& link)> followed) = 0;
};

// What the module exports, as plain C names so that they can be looked up by name.
//   int quillon_browser_interface(void): kBrowserInterfaceVersion of the module's build; a
//     module of another version is not used, since the class above may have changed.
//   BrowserView* quillon_browser_create(QWidget* parent): a new browser in `parent`; the caller
//     owns the object (not the widget, which `parent` owns).
inline constexpr char kBrowserModuleFileName[] = "libquillon-browser.so";
inline constexpr char kBrowserInterfaceSymbol[] = "quillon_browser_interface";
inline constexpr char kBrowserCreateSymbol[] = "quillon_browser_create";
inline constexpr int kBrowserInterfaceVersion = 2;

using BrowserInterfaceFunction = int (*)();
using BrowserCreateFunction = BrowserView* (*)(QWidget* parent);
