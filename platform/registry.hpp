// SPDX-License-Identifier: GPL-3.0-or-later
// Registry values that other programs publish about themselves, read the way a Windows program
// reads HKEY_LOCAL_MACHINE. On this system they live in INI-form files named
// "Lorvane/registry.ini" in the XDG config folders: the user's folder ($XDG_CONFIG_HOME, else
// ~/.config) first, then each folder of $XDG_CONFIG_DIRS (else /etc/xdg). One section per key,
// named "HKEY_LOCAL_MACHINE\" and the key path, for example
//
//     [HKEY_LOCAL_MACHINE\Software\Thunder Network\Xmp]
//     Path=/opt/thunder/xmp-player
//
// The first file that has a key's section holds the whole key: its values are never looked up
// in a later file. Section and value names match case-insensitively; blanks around names and
// values do not count. Files are read again on every call, so an installer's change is seen at
// once.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The buffers the program reads its values into, in bytes including the terminator.
constexpr int REGISTRY_PATH_BUFFER_BYTES = 300;
constexpr int REGISTRY_VERSION_BUFFER_BYTES = 80;

// The registry files in the order they are looked at (whether they exist or not).
QStringList RegistryFiles();

// True when key `keyPath` exists under HKEY_LOCAL_MACHINE. `keyPath` is written the Windows
// way, for example "Software\\Thunder Network\\Xmp\\"; one trailing backslash is dropped.
bool RegistryKeyExists(const QString& keyPath);

// Value `name` of key `keyPath`, read as a narrow (UTF-8) string into a buffer of `bufferBytes`
// bytes: the value's UTF-8 bytes and a terminating NUL must fit, so at most bufferBytes - 1
// bytes of text. nullopt when the key or the value is missing or the value does not fit; a
// value is never cut to fit. An empty value is a value.
std::optional<QString> ReadRegistryPathValue(const QString& keyPath, const QString& name,
                                             int bufferBytes = REGISTRY_PATH_BUFFER_BYTES);

// The same for a wide (UTF-16) string: two bytes per code unit, terminator included, so at most
// bufferBytes / 2 - 1 code units of text.
std::optional<QString> ReadRegistryWideValue(const QString& keyPath, const QString& name,
                                             int bufferBytes = REGISTRY_VERSION_BUFFER_BYTES);
