// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/xdg_key_file.hpp"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace {

// The largest mimeinfo.cache of a full desktop is some hundred kilobytes.
constexpr qint64 kMaxKeyFileSize = 4 * 1024 * 1024;

}  // namespace

std::optional<QString> XdgKeyFile::Value(const QString& group, const QString& key,
                                         Qt::CaseSensitivity keyCase) const {
    // Entries keep file order, so the first match wins. A second group of the same name still
    // supplies keys that the first one lacks.
    for (const Entry& entry : m_entries) {
        if (entry.group == group && entry.key.compare(key, keyCase) == 0)
            return entry.value;
    }
    return std::nullopt;
}

void XdgKeyFile::Add(const QString& group, const QString& key, const QString& value) {
    m_entries.append({group, key, value});
}

XdgKeyFile ParseXdgKeyFile(const QByteArray& data) {
    XdgKeyFile file;
    QString group;
    bool inGroup = false;
    for (const QByteArray& raw : data.split('\n')) {
        QString line = QString::fromUtf8(raw);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The trimmed copy serves to classify the line; the value is cut from the untrimmed one,
        // so its trailing blanks survive.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            // A header without its closing bracket ends the current group, and the lines after it
            // are dropped until the next good header.
            inGroup = trimmed.endsWith(u']');
            group = inGroup ? trimmed.mid(1, trimmed.size() - 2) : QString();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines before the first group, or without a key, belong to nothing.
        if (!inGroup || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        // Blanks after '=' are not part of the value; blanks at its end are.
        QString value = line.mid(eq + 1);
        qsizetype start = 0;
        while (start < value.size() && (value[start] == u' ' || value[start] == u'\t'))
            ++start;
        // "Name =  a b " is stored as key "Name" and value "a b ", with the last blank kept.
        file.Add(group, key, value.mid(start));
    }
    return file;
}

std::optional<XdgKeyFile> ReadXdgKeyFile(const QString& path) {
    const QFileInfo info(path);
    // A device or pipe could block or never end.
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte over the limit tells a file of exactly 4194304 bytes, which is accepted, from a
    // larger one, which is refused whole.
    QByteArray data = file.read(kMaxKeyFileSize + 1);
    if (data.size() > kMaxKeyFileSize)
        return std::nullopt;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    return ParseXdgKeyFile(data);
}

QString UnescapeXdgString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[i + 1];
        const QChar resolved = next == u's'    ? QChar(u' ')
                               : next == u'n'  ? QChar(u'\n')
                               : next == u't'  ? QChar(u'\t')
                               : next == u'r'  ? QChar(u'\r')
                               : next == u'\\' ? QChar(u'\\')
                                               : QChar();
        // An unknown escape keeps its backslash; the character after it is then handled by the
        // next round.
        if (resolved.isNull()) {
            out.append(c);
            continue;
        }
        out.append(resolved);
        // Skipping the resolved character stops an escaped backslash from starting another escape:
        // two backslashes and an 'n' give one backslash and an 'n', not a line break.
        ++i;
    }
    return out;
}

QStringList SplitXdgList(const QString& value) {
    QStringList items;
    QString item;
    // Ends the current item, dropping it when blank, so "a;; b ;" gives "a" and "b".
    auto finish = [&] {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            items.append(trimmed);
        item.clear();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u';') {
            item.append(u';');
            ++i;
        } else if (value[i] == u';') {
            finish();
        } else {
            item.append(value[i]);
        }
    }
    // The last item needs no ';' after it; if there was one, the item is empty here and adds
    // nothing.
    finish();
    return items;
}
