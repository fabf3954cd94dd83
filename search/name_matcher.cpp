// SPDX-License-Identifier: GPL-3.0-or-later
#include "search/name_matcher.hpp"

#include <algorithm>

namespace {

std::uint8_t Folded(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
}

// What a state stands for while the automaton is made: the sorted texts [first, last) all
// begin with the state's `depth` bytes.
struct TextRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t depth = 0;
};

}  // namespace

NameMatcher::NameMatcher(std::span<const std::string> texts) {
    // Folded, sorted and each once: the texts that begin alike are neighbours. Strings compare
    // their bytes unsigned, as the labels do.
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (const std::string& text : texts) {
        std::string folded(text.size(), '\0');
        std::transform(text.begin(), text.end(), folded.begin(),
                       [](char c) { return static_cast<char>(Folded(c)); });
        sorted.push_back(std::move(folded));
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    // The trie, breadth first: a state's children are appended in byte order when the state is
    // reached, one for each run of texts with the same next byte. Every byte of every text is
    // looked at once per state it passes through, so this is linear in the texts' length.
    std::vector<TextRange> ranges{{0, static_cast<std::uint32_t>(sorted.size()), 0}};
    std::vector<std::uint8_t> ends;
    m_label.push_back(0);
    for (std::size_t state = 0; state < ranges.size(); ++state) {
        const TextRange range = ranges[state];
        m_firstChild.push_back(static_cast<std::uint32_t>(ranges.size()));
        std::uint32_t i = range.first;
        // Each text once: at most one ends here, and it sorts first.
        const bool textEnds = i < range.last && sorted[i].size() == range.depth;
        ends.push_back(textEnds ? 1 : 0);
        if (textEnds)
            ++i;
        while (i < range.last) {
            const char byte = sorted[i][range.depth];
            std::uint32_t next = i + 1;
            while (next < range.last && sorted[next][range.depth] == byte)
                ++next;
            ranges.push_back({i, next, range.depth + 1});
            m_label.push_back(static_cast<std::uint8_t>(byte));
            i = next;
        }
    }
    m_firstChild.push_back(static_cast<std::uint32_t>(ranges.size()));
    for (std::uint32_t child = m_firstChild[0]; child < m_firstChild[1]; ++child)
        m_fromStart[m_label[child]] = child;

    // The fail links, breadth first, so that a state's own link and every shorter state's are
    // there before its children need them.
    m_fail.assign(m_label.size(), 0);
    m_match.assign(m_label.size(), 0);
    m_match[0] = ends[0];
    for (std::uint32_t state = 0; state < m_label.size(); ++state) {
        for (std::uint32_t child = m_firstChild[state]; child < m_firstChild[state + 1]; ++child) {
            std::uint32_t fail = 0;
            if (state != 0) {
                std::uint32_t from = m_fail[state];
                for (;;) {
                    const std::uint32_t next = Child(from, m_label[child]);
                    if (next != kNone) {
                        fail = next;
                        break;
                    }
                    if (from == 0)
                        break;
                    from = m_fail[from];
                }
            }
            m_fail[child] = fail;
            m_match[child] = ends[child] | m_match[fail];
        }
    }
}

std::uint32_t NameMatcher::Child(std::uint32_t state, std::uint8_t byte) const {
    const auto first = m_label.begin() + m_firstChild[state];
    const auto last = m_label.begin() + m_firstChild[state + 1];
    const auto at = std::lower_bound(first, last, byte);
    return at != last && *at == byte ? static_cast<std::uint32_t>(at - m_label.begin()) : kNone;
}

bool NameMatcher::Matches(std::string_view name) const {
    if (m_label.empty())
        return false;
    std::uint32_t state = 0;
    if (m_match[state])
        return true;
    for (char c : name) {
        const std::uint8_t byte = Folded(c);
        for (;;) {
            if (state == 0) {
                state = m_fromStart[byte];
                break;
            }
            const std::uint32_t next = Child(state, byte);
            if (next != kNone) {
                state = next;
                break;
            }
            state = m_fail[state];
        }
        if (m_match[state])
            return true;
    }
    return false;
}
