// SPDX-License-Identifier: GPL-3.0-or-later
// The fake server's catalogue: which files a search tree matches, and the result packets that
// carry them.
#include <algorithm>
#include <cctype>

#include "fake_ed2k_server.hpp"

namespace quillon::testing {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool compare(std::uint64_t have, std::uint8_t op, std::uint64_t want) {
    switch (op) {
        case 0:
            return have == want;
        case 1:
            return have > want;
        case 2:
            return have < want;
        case 3:
            return have >= want;
        case 4:
            return have <= want;
        case 5:
            return have != want;
    }
    return false;
}

std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

bytes fake_ed2k_server::search_result_payload(const std::vector<catalogue_file>& files,
                                              const search_options& options,
                                              std::optional<bool> more) {
    wire_writer w;
    w.u32(static_cast<std::uint32_t>(files.size()));
    for (const auto& f : files) {
        w.hash(f.hash).u32(f.source_id).u16(f.source_port);
        std::vector<wire_tag> tags = {wire_tag::text(tagid::name, f.name)};
        switch (options.sizes) {
            case size_form::u32:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                break;
            case size_form::u32_and_hi:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size & 0xFFFFFFFFu));
                if (f.size >> 32)
                    tags.push_back(wire_tag::integer(tagid::file_size_hi, f.size >> 32));
                break;
            case size_form::u64:
                tags.push_back(wire_tag::integer(tagid::file_size, f.size, tagtype::uint64));
                break;
        }
        tags.push_back(wire_tag::integer(tagid::sources, f.sources));
        tags.push_back(wire_tag::integer(tagid::complete_sources, f.complete_sources));
        if (!f.file_type.empty())
            tags.push_back(wire_tag::text(tagid::file_type, f.file_type));
        tags.insert(tags.end(), f.extra_tags.begin(), f.extra_tags.end());
        write_tag_list(w, tags, options.tags);
    }
    if (more)
        w.u8(*more ? 1 : 0);
    return w.take();
}

bool fake_ed2k_server::matches(const search_node& n, const catalogue_file& f) {
    using kind = search_node::kind;
    switch (n.type) {
        case kind::op_and:
            return matches(n.children[0], f) && matches(n.children[1], f);
        case kind::op_or:
            return matches(n.children[0], f) || matches(n.children[1], f);
        case kind::op_not:
            return matches(n.children[0], f) && !matches(n.children[1], f);
        case kind::string_term:
            return lower(f.name).find(lower(n.text)) != std::string::npos;
        case kind::meta_string:
            if (!n.tag_name.empty())
                return true;
            if (n.tag_id == tagid::file_type)
                return lower(f.file_type) == lower(n.text);
            if (n.tag_id == tagid::file_format)
                return lower(extension(f.name)) == lower(n.text);
            return true;
        case kind::numeric:
            if (!n.tag_name.empty())
                return true;
            if (n.tag_id == tagid::file_size)
                return compare(f.size, n.compare, n.number);
            if (n.tag_id == tagid::sources)
                return compare(f.sources, n.compare, n.number);
            if (n.tag_id == tagid::complete_sources) {
                return compare(f.complete_sources, n.compare, n.number);
            }
            return true;
    }
    return false;
}

}  // namespace quillon::testing
