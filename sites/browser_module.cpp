// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/browser_module.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cstdio>

// Qt's setter of the context that every later OpenGL context shares with. Qt Gui exports it for
// Qt's own modules (Qt WebEngine declares it the same way) but names it in no public header.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {

void TurnOffSandboxForRoot() {
    if (geteuid() != 0)
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr,
                 "quillon: running as root, so the web browser's sandbox is turned off "
                 "(Chromium does not start a sandboxed browser for root); run Quillon as "
                 "a normal user to keep it.\n");
}

void MakeSharedOpenGlContext() {
    if (QOpenGLContext::globalShareContext() != nullptr ||
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    // Lives as long as the process, like the one Qt would have made at start. It is handed over
    // even when it cannot be made (no OpenGL on this display): Qt WebEngine reads it in every
    // case, and it tells an invalid one from a working one and then draws in software.
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

}  // namespace

void PrepareWebEngine() {
    // Once per process: the web engine is set up once per process, whichever browser asks first.
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    TurnOffSandboxForRoot();
    MakeSharedOpenGlContext();
}

BrowserModule LoadBrowserModule(const QString& folder) {
    const QString where = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    const QString path = QDir(where).absoluteFilePath(QString::fromLatin1(kBrowserModuleFileName));
    BrowserModule module;
    if (!QFileInfo(path).isFile()) {
        module.problem = QStringLiteral("找不到网页浏览器模块 %1。").arg(path);
        return module;
    }
    PrepareWebEngine();
    // Never unloaded: Chromium keeps threads and objects of its own for the process's life.
    QLibrary library(path);
    if (!library.load()) {
        module.problem =
            QStringLiteral("无法加载网页浏览器模块 %1：%2").arg(path, library.errorString());
        return module;
    }
    const auto version =
        reinterpret_cast<BrowserInterfaceFunction>(library.resolve(kBrowserInterfaceSymbol));
    const auto create =
        reinterpret_cast<BrowserCreateFunction>(library.resolve(kBrowserCreateSymbol));
    if (version == nullptr || create == nullptr || version() != kBrowserInterfaceVersion) {
        library.unload();
        module.problem =
            QStringLiteral("网页浏览器模块 %1 不是这个版本的 Quillon 的模块。").arg(path);
        return module;
    }
    module.create = create;
    return module;
}
