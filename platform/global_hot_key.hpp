// SPDX-License-Identifier: GPL-3.0-or-later
// A system-wide keyboard shortcut: the program comes to the front on Alt+A whichever window
// has the focus. On X this is a passive key grab on the root window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <vector>

constexpr unsigned MOD_ALT = 0x0001, MOD_CONTROL = 0x0002, MOD_SHIFT = 0x0004;

class CGlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    // Installs itself as a native event filter on the application (which must exist).
    explicit CGlobalHotKey(QObject* parent = nullptr);
    // Releases the grabs it made.
    ~CGlobalHotKey() override;

    // Grabs modifiers (MOD_* flags) + virtualKey ('A'..'Z' as 0x41..0x5A, '0'..'9' as
    // 0x30..0x39) on every screen's root window, whatever the state of NumLock and CapsLock.
    // False when there is no X connection, the key is not one of those or not on the keyboard,
    // or another program already holds the combination; then nothing stays grabbed.
    bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey);

    bool nativeEventFilter(const QByteArray& eventType, void* message,
                           qintptr* result) override;

  signals:
    // Once per press of a registered combination; holding it down does not repeat.
    void hotKey(int id);

  private:
    struct Grab {
        int id = 0;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;  // X modifier mask, without NumLock and CapsLock
        bool down = false;            // pressed and not yet released
    };

    void Ungrab(const Grab& grab);

    std::vector<Grab> m_grabs;
};
