// SPDX-License-Identifier: GPL-3.0-or-later
// The two window sizes: the normal rectangle and the work area. The top band drags the window
// in the normal mode, and a double click on it switches modes; every switch by the user is
// saved. A maximise or restore request from the window manager moves the window the same way
// but leaves the setting and the caption buttons alone.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleHints>
#include <QWindow>

#include "app/app_settings.hpp"
#include "app/main_layout.hpp"
#include "app/tessary_dlg.hpp"
#include "widgets/skinned_buttons.hpp"

QRect CTessaryDlg::WorkArea() const {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : m_normalRect;
}

void CTessaryDlg::OnSysCommand(int code) {
    // Qt reports our own moves back as state changes; they must not count as requests.
    m_movingBySystemCommand = true;
    switch (code & 0xFFF0) {
        case SC_MAXIMIZE_CODE:
            // The window stays a normal window that merely covers the work area.
            setWindowState(Qt::WindowNoState);
            setGeometry(WorkArea());
            break;
        case SC_RESTORE_CODE:
            setWindowState(Qt::WindowNoState);
            setGeometry(m_normalRect);
            break;
        default:
            break;
    }
    m_movingBySystemCommand = false;
}

void CTessaryDlg::OnMaximizeButton() {
    SwitchMode(true);
}

void CTessaryDlg::OnRestoreButton() {
    SwitchMode(false);
}

void CTessaryDlg::SwitchMode(bool toFullScreen) {
    OnSysCommand(toFullScreen ? SC_MAXIMIZE_CODE : SC_RESTORE_CODE);
    update();
    fullScreen = toFullScreen ? 1 : 0;
    ApplyLayout();  // the other caption button
    SaveSettings(fullScreen);
}

void CTessaryDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || m_movingBySystemCommand)
        return;
    // The window manager's maximise (its window menu, a keyboard shortcut) means: cover the
    // work area; its un-maximise means: back to the normal rectangle.
    const auto* change = static_cast<QWindowStateChangeEvent*>(e);
    const bool nowMaximized = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const bool wasMaximized = change->oldState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    if (nowMaximized)
        OnSysCommand(SC_MAXIMIZE_CODE);
    else if (wasMaximized && !(windowState() & Qt::WindowMinimized))
        OnSysCommand(SC_RESTORE_CODE);
}

bool CTessaryDlg::InCaptionBand(QPoint p) const {
    return QRect(0, 0, width(), CAPTION_BAND_HEIGHT).contains(p);
}

void CTessaryDlg::mouseDoubleClickEvent(QMouseEvent* e) {
    m_bandPressed = false;
    if (e->button() == Qt::LeftButton && InCaptionBand(e->position().toPoint())) {
        if (fullScreen == 1)
            OnRestoreButton();
        else
            OnMaximizeButton();
    }
    QDialog::mouseDoubleClickEvent(e);
}

void CTessaryDlg::mousePressEvent(QMouseEvent* e) {
    m_bandPressed = false;
    if (e->button() == Qt::LeftButton && fullScreen != 1 &&
        InCaptionBand(e->position().toPoint())) {
        // The window manager moves the window once the mouse really moves, so a double click
        // on the band still reaches us as one.
        m_bandPressed = true;
        m_bandPressPos = e->position().toPoint();
        return;
    }
    QDialog::mousePressEvent(e);
}

void CTessaryDlg::mouseMoveEvent(QMouseEvent* e) {
    if (m_bandPressed && (e->buttons() & Qt::LeftButton) &&
        (e->position().toPoint() - m_bandPressPos).manhattanLength() >=
            QGuiApplication::styleHints()->startDragDistance()) {
        m_bandPressed = false;
        if (windowHandle())
            windowHandle()->startSystemMove();
        return;
    }
    QDialog::mouseMoveEvent(e);
}

void CTessaryDlg::mouseReleaseEvent(QMouseEvent* e) {
    m_bandPressed = false;
    QDialog::mouseReleaseEvent(e);
}
