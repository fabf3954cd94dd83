// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/result_output.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "search/text_safety.hpp"

namespace {

// Turns search results into lines on standard output, either tab-separated text or JSON. PrintRow
// writes a row at once, while MergedFiles::Add gathers rows by file hash so that PrintMergedFile
// can write them afterwards with summed sources. Both printers share JsonFields, which leaves its
// JSON object open so that the caller can add keys before closing it. Text reaches the output
// through JsonString or SafeToShow, depending on the format.
void AppendUnicodeEscape(std::string& out, char32_t c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
    out += escaped;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = DecodeUtf8Char(text, c);
        if (n == 0)
            AppendUnicodeEscape(out, kStandInCharacter);
        else if (c == '"' || c == '\\')
            (out += '\\') += static_cast<char>(c);
        else if (IsUnsafeToShow(c))
            AppendUnicodeEscape(out, c);
        else
            out += text.substr(0, n);
        // An undecodable byte is skipped alone, so the loop always advances and the bytes after it
        // get their own chance to decode.
        text.remove_prefix(n == 0 ? 1 : n);
    }
    return out + "\"";
}

namespace {

// The keys every JSON line starts with, up to and including "network".
std::string JsonFields(const _ResultRow_Info& row, const ResultOrigin& origin,
                       long long sources) {
    char numbers[64];
    std::string out = "{\"name\":" + JsonString(row.szFileName);
    std::snprintf(numbers, sizeof numbers, "%llu", static_cast<unsigned long long>(origin.size));
    out += std::string(",\"size\":") + numbers;
    out += ",\"size_text\":" + JsonString(row.szSizeText);
    std::snprintf(numbers, sizeof numbers, "%lld", sources);
    out += std::string(",\"sources\":") + numbers;
    out += ",\"hash\":\"" + origin.hash.toString() + "\"";
    out += ",\"link\":" + JsonString(row.szLink);
    out += ",\"server\":" + JsonString(origin.server);
    out += origin.network == ResultNetwork::Kad ? ",\"network\":\"kad\"" : ",\"network\":\"ed2k\"";
    return out;
}

// Tabs and line breaks of a name become stand-ins too, so a line always has its four fields.
void PrintLine(const _ResultRow_Info& row, long long sources) {
    std::printf("%s\t%s\t%lld\t%s\n", SafeToShow(row.szFileName).c_str(),
                SafeToShow(row.szSizeText).c_str(), sources, SafeToShow(row.szLink).c_str());
}

}  // namespace

void PrintRow(const _ResultRow_Info& row, const ResultOrigin& origin, bool json) {
    if (json)
        std::printf("%s}\n", JsonFields(row, origin, row.nSources).c_str());
    else
        PrintLine(row, row.nSources);
    // Standard output is usually block-buffered when piped, so without the flush a reader would
    // get rows late.
    std::fflush(stdout);
}

void MergedFiles::Add(const _ResultRow_Info& row, const ResultOrigin& origin) {
    const std::string key = origin.hash.toString();
    // The size before the push is the index the new file will get. Indexes stay valid when m_files
    // grows and moves its elements, which pointers would not.
    const auto [it, isNew] = m_byHash.try_emplace(key, m_files.size());
    if (isNew) {
        MergedFile file;
        file.row = row;
        file.first = origin;
        m_files.push_back(std::move(file));
    }
    MergedFile& file = m_files[it->second];
    // If A reports 5 sources, then A again 7, then B 3, the sum is 8.
    if (std::find(file.servers.begin(), file.servers.end(), origin.server) != file.servers.end())
        return;  // one server counts once, however often it lists the file
    file.servers.push_back(origin.server);
    file.sources += row.nSources;
}

void PrintMergedFile(const MergedFile& file, bool json) {
    if (json) {
        std::string line = JsonFields(file.row, file.first, file.sources) + ",\"servers\":[";
        for (std::size_t i = 0; i < file.servers.size(); ++i) {
            if (i > 0)
                line += ',';
            line += JsonString(file.servers[i]);
        }
        std::printf("%s]}\n", line.c_str());
    } else {
        PrintLine(file.row, file.sources);
    }
    std::fflush(stdout);
}
