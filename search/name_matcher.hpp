// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a file name contains any of many texts, found in one pass over the name however many
// texts there are: an Aho-Corasick automaton over all of them. A name a server made up to be
// slow (thousands of bytes that start a text again and again) costs no more than any other
// name of its length, where a search text by text costs names × texts.
//
// ASCII letters match in either case, every other byte only itself; a name may hold any bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class NameMatcher {
  public:
    // Matches nothing.
    NameMatcher() = default;
    // An empty text is contained in every name, the empty one too. Memory: about ten bytes for
    // each byte of the texts, at most; texts that begin alike share their beginning.
    explicit NameMatcher(std::span<const std::string> texts);

    bool Matches(std::string_view name) const;
    // States of the automaton, for a test of its size.
    std::size_t StateCount() const { return m_label.size(); }

  private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // The state that follows `state` on the (folded) byte, or kNone.
    std::uint32_t Child(std::uint32_t state, std::uint8_t byte) const;

    // The states are numbered breadth first with each state's children in byte order, so the
    // children of state s are the states m_firstChild[s] to m_firstChild[s + 1] - 1, and a
    // child is found by a binary search over their labels. State 0 is the start.
    std::vector<std::uint32_t> m_firstChild;  // one more than there are states
    std::vector<std::uint8_t> m_label;        // the byte that leads into each state
    // The longest proper end of the state's text that is a state too: where to go on when the
    // next byte continues no text from here.
    std::vector<std::uint32_t> m_fail;
    // 1 when a text ends at the state or at one reached through m_fail: the name read so far
    // ends with a text.
    std::vector<std::uint8_t> m_match;
    // The start state's children by byte, 0 for none: most bytes of a name lead from the start
    // back to it or one step away, and are looked up here without a search.
    std::array<std::uint32_t, 256> m_fromStart{};
};
