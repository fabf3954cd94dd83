// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/search_refusal.hpp"

#include <map>

// Looks the builder's error name up in a fixed table and gives the matching sentence; a name that
// is not in the table still gets a general one.
QString RefusalMessage(const std::string& errorName) {
    // Static, so the table is built once, at the first call. The keys must match the error names
    // exactly, including case.
    static const std::map<std::string, QString> messages = {
        {"unclosed_quotation_mark",
         QStringLiteral("关键词中的引号没有配对，请补上缺少的引号后再搜索。")},
        {"operator_incorrect_place",
         QStringLiteral("关键词中的 AND、OR 或 NOT 放错了位置（例如在开头、结尾或紧挨括号），"
                        "请修改后再搜索。")},
        {"empty_brackets", QStringLiteral("关键词中有空括号，请在括号里填入词语或删去括号。")},
        {"incorrect_brackets_count",
         QStringLiteral("关键词中的括号没有配对，请检查左右括号后再搜索。")},
        {"input_string_too_large", QStringLiteral("关键词太长，请缩短后再搜索。")},
        {"search_expression_too_complex",
         QStringLiteral("关键词太复杂（词语或运算符太多），请简化后再搜索。")},
    };
    const auto it = messages.find(errorName);
    if (it != messages.end())
        return it->second;
    // The raw name takes the place of %1, so an unlisted reason can still be told apart.
    return QStringLiteral("无法用这个关键词搜索（%1），请修改后再搜索。")
        .arg(QString::fromStdString(errorName));
}
