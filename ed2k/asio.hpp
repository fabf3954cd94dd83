// SPDX-License-Identifier: GPL-3.0-or-later
// Boost.Asio, made to build in C++20: Boost 1.74's awaitable.hpp uses std::exchange without
// including <utility>.
#pragma once

#include <utility>

#include <boost/asio.hpp>
