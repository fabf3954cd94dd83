// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/result_output.hpp"

#include <algorithm>
#include <cstdio>

namespace {

std::string JsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string WithoutControlCharacters(const char* text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

// The keys every JSON line starts with, up to and including "server".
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
    out += ",\"server\":" + JsonString(origin.server.c_str());
    return out;
}

void PrintLine(const _ResultRow_Info& row, long long sources) {
    std::printf("%s\t%s\t%lld\t%s\n", WithoutControlCharacters(row.szFileName).c_str(),
                row.szSizeText, sources, WithoutControlCharacters(row.szLink).c_str());
}

}  // namespace

void PrintRow(const _ResultRow_Info& row, const ResultOrigin& origin, bool json) {
    if (json)
        std::printf("%s}\n", JsonFields(row, origin, row.nSources).c_str());
    else
        PrintLine(row, row.nSources);
    std::fflush(stdout);
}

void MergedFiles::Add(const _ResultRow_Info& row, const ResultOrigin& origin) {
    const std::string key = origin.hash.toString();
    const auto [it, isNew] = m_byHash.try_emplace(key, m_files.size());
    if (isNew) {
        MergedFile file;
        file.row = row;
        file.first = origin;
        m_files.push_back(std::move(file));
    }
    MergedFile& file = m_files[it->second];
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
            line += JsonString(file.servers[i].c_str());
        }
        std::printf("%s]}\n", line.c_str());
    } else {
        PrintLine(file.row, file.sources);
    }
    std::fflush(stdout);
}
