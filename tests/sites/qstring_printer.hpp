// SPDX-License-Identifier: GPL-3.0-or-later
// Failure messages show a QString as its text rather than as an array of UTF-16 code units.
#pragma once

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
