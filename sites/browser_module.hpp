// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and loading the browser module (libquillon-browser.so) when the first page is about to
// be shown, and preparing the web engine for it.
#pragma once

#include <QString>

#include "sites/browser_view.hpp"

struct BrowserModule {
    BrowserCreateFunction create = nullptr;  // set when the module is usable
    QString problem;                         // otherwise: why not, for the user to read

    bool Usable() const { return create != nullptr; }
};

// Loads the browser module from `folder` (empty: the folder of the running program, where it is
// installed). Only a module of this program's interface version counts. The web engine is
// prepared first (PrepareWebEngine). A module once loaded stays for the process's life.
BrowserModule LoadBrowserModule(const QString& folder = {});

// Sets up what Qt WebEngine needs, late: the program starts without it, and Qt WebEngine
// expects to have been set up before the QApplication was made. Runs once per process; call
// on the window thread, before the browser module is loaded.
// - Chromium refuses to start its sandboxed browser for root, so for root the sandbox is turned
//   off, with a note on standard error.
// - Chromium draws in-process through OpenGL contexts shared with Qt's. Qt makes the shared
//   context at start only when asked before the QApplication exists (and then maps the OpenGL
//   driver into every run); here it is made now, as Qt WebEngine's own set-up would. Qt
//   WebEngine needs one: without it, it warns on loading that it was set up too late, and the
//   first view crashes on the missing context. Where no OpenGL context can be made, Chromium
//   draws in software. The application attribute that asks for the shared context at start is
//   not set (Qt warns when it is set later); the context itself is what Qt's parts look for.
void PrepareWebEngine();
