// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/desktop_entry.hpp"

#include <QFileInfo>
#include <QStandardPaths>

#include "platform/xdg_key_file.hpp"

namespace {

// Reads an application's desktop entry, turns its Exec line into an argument list for one link,
// and finds the program to run. Reading rejects unusable entries early but keeps Exec as written;
// splitting and field codes are handled only when a command is built. ProgramFile serves both the
// TryExec check and callers that start the command.
const QString kEntryGroup = QStringLiteral("Desktop Entry");

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

// Inside double quotes a backslash makes these characters plain.
bool QuotedEscape(QChar c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// The text as one word of a POSIX shell, as GLib's g_shell_quote writes it: in single quotes,
// each ' written as '\''.
QString ShellQuoted(const QString& text) {
    QString quoted = text;
    // For example, it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

}  // namespace

std::optional<DesktopEntry> ReadDesktopEntry(const QString& path, const QString& id) {
    const std::optional<XdgKeyFile> file = ReadXdgKeyFile(path);
    if (!file)
        return std::nullopt;
    // A missing key reads as empty text, so an absent Type rejects the entry while an absent
    // Hidden lets it pass.
    auto value = [&](const char* key) {
        return file->Value(kEntryGroup, QString::fromLatin1(key)).value_or(QString());
    };
    if (value("Type").trimmed() != QStringLiteral("Application"))
        return std::nullopt;
    if (value("Hidden").trimmed() == QStringLiteral("true"))
        return std::nullopt;
    const QString exec = value("Exec");
    if (exec.trimmed().isEmpty())
        return std::nullopt;
    // TryExec names the program whose presence shows the application is installed.
    const QString tryExec = UnescapeXdgString(value("TryExec")).trimmed();
    if (!tryExec.isEmpty() && ProgramFile(tryExec).isEmpty())
        return std::nullopt;

    DesktopEntry entry;
    entry.id = id;
    entry.path = path;
    entry.name = UnescapeXdgString(value("Name")).trimmed();
    if (entry.name.isEmpty())
        entry.name = id;
    entry.icon = UnescapeXdgString(value("Icon")).trimmed();
    entry.exec = exec;
    return entry;
}

std::optional<QStringList> DesktopEntryCommand(const DesktopEntry& entry, const QString& url) {
    // String escapes are undone over the whole line first; the loop then handles quotes and their
    // backslashes on the result.
    const QString line = UnescapeXdgString(entry.exec);
    QStringList args;
    QString current;
    bool inArgument = false;  // something, even an empty pair of quotes, started an argument
    bool inQuotes = false;
    bool urlGiven = false;

    // A field code's value is appended as text, never re-read; inside double quotes it is
    // shell-quoted first.
    auto appendValue = [&](const QString& value) {
        // With link L, the line sh -c "x %u" gives the arguments sh, -c and x 'L'.
        current.append(inQuotes ? ShellQuoted(value) : value);
        inArgument = true;
    };

    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!inQuotes && IsBlank(c)) {
            // A run of blanks adds no empty arguments, because the flag is already cleared after
            // the first one; a pair of quotes sets it, so "" does give an empty argument.
            if (inArgument)
                args.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        if (c == u'"') {
            inQuotes = !inQuotes;
            inArgument = true;
            continue;
        }
        // Other backslashes, including those outside quotes, fall through and stay in the text.
        if (inQuotes && c == u'\\' && i + 1 < line.size() && QuotedEscape(line[i + 1])) {
            current.append(line[++i]);
            continue;
        }
        if (c != u'%') {
            current.append(c);
            inArgument = true;
            continue;
        }
        // A percent sign with no code after it makes the whole line invalid.
        if (i + 1 == line.size())
            return std::nullopt;
        const char16_t code = line[++i].unicode();
        switch (code) {
            case u'%':
                current.append(u'%');
                inArgument = true;
                break;
            case u'u':
            case u'U':
            case u'f':
            case u'F':
                appendValue(url);
                urlGiven = true;
                break;
            case u'c':
                appendValue(entry.name);
                break;
            case u'k':
                appendValue(entry.path);
                break;
            case u'i': {
                // Only an argument of its own becomes "--icon <icon>"; elsewhere it is dropped.
                const bool alone =
                    !inArgument && !inQuotes && (i + 1 == line.size() || IsBlank(line[i + 1]));
                // No argument is open here, so both items can go straight to the list. With icon
                // x, "app %i %u" gives app, --icon, x and the link.
                if (alone && !entry.icon.isEmpty())
                    args << QStringLiteral("--icon") << entry.icon;
                break;
            }
            // These codes vanish without opening an argument, so "app %d" leaves only app before
            // the link is added.
            case u'd':
            case u'D':
            case u'n':
            case u'N':
            case u'v':
            case u'm':
                break;
            default:
                return std::nullopt;
        }
    }
    // An unclosed quote rejects the line rather than guessing where the argument ends.
    if (inQuotes)
        return std::nullopt;
    if (inArgument)
        args.append(current);
    // Callers take the first item as the program, so it must exist and not be empty.
    if (args.isEmpty() || args.front().isEmpty())
        return std::nullopt;
    // A line without a link code still gets the link, as its last argument: "app" becomes app and
    // the link.
    if (!urlGiven)
        args.append(url);
    return args;
}

QString ProgramFile(const QString& program) {
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        // A name with a slash is not searched for: "./tool" gives an empty result, as it is not
        // absolute.
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? program : QString();
    }
    // A bare name is looked up in the executable search path, and the result is empty when nothing
    // is found.
    return QStandardPaths::findExecutable(program);
}
