/*
 * Manages a per-user desktop autostart entry for a program. The folder is an override set under a
 * lock, or else the autostart folder under the XDG config home. The entry's file name is built
 * from the app name. Writing produces a desktop entry whose Exec value goes through two layers of
 * escaping, and reading finds the first Exec line and undoes both layers.
 */
#include "PlatformAutostart.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

namespace Platform {

static QMutex s_folderLock;
static QString s_folder;

QString autostartFolder()
{
    {
        QMutexLocker locker(&s_folderLock);
        // A non-empty override wins; setting an empty folder brings back the default.
        if (!s_folder.isEmpty())
            return s_folder;
    }
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

void setAutostartFolder(const QString &folder)
{
    QMutexLocker locker(&s_folderLock);
    s_folder = folder;
}

QString autostartEntryPath(const QString &appName)
{
    // Desktop file ids keep to letters, digits, '-', '_' and '.'.
    QString id;
    // Each UTF-16 unit outside the allowed set becomes '-': "My App" gives "My-App", and a
    // character outside the BMP gives two dashes.
    for (QChar c : appName) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || u == '.';
        id.append(plain ? c : QChar('-'));
    }
    // The prefix keeps an empty id or one such as ".x" (which becomes "app.x") from naming a
    // hidden file.
    if (id.isEmpty() || id.startsWith('.'))
        id.prepend(QStringLiteral("app"));
    return autostartFolder() + '/' + id + QStringLiteral(".desktop");
}

// Exec= quoting of freedesktop.org desktop entries: the program goes in
// double quotes, and '"', '`', '$' and '\' inside them take a backslash.
// The value is then a string value, whose own escape turns '\' into "\\".
static QString quoteExec(const QString &program)
{
    // Worked example: /opt/a"b becomes /opt/a\"b, then "/opt/a\"b" with the quotes added, and
    // finally "/opt/a\\"b" after backslashes are doubled.
    QString quoted;
    for (QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.append('\\');
        quoted.append(c);
    }
    quoted = '"' + quoted + '"';
    quoted.replace('\\', QStringLiteral("\\\\"));
    return quoted;
}

static QString unquoteExec(QString value)
{
    // Undo the string-value escape first, then the Exec quoting.
    QString s;
    for (int i = 0; i < value.size(); ++i) {
        if (value.at(i) == '\\' && i + 1 < value.size()) {
            const QChar n = value.at(++i);
            s.append(n == 's' ? QChar(' ') : n == 'n' ? QChar('\n') : n == 't' ? QChar('\t') : n);
        } else {
            s.append(value.at(i));
        }
    }
    // For a quoted value, the text up to the closing quote is taken, and each backslash passes the
    // next character through literally.
    if (s.size() >= 2 && s.startsWith('"')) {
        QString out;
        for (int i = 1; i < s.size(); ++i) {
            const QChar c = s.at(i);
            if (c == '"')
                break;
            if (c == '\\' && i + 1 < s.size())
                out.append(s.at(++i));
            else
                out.append(c);
        }
        return out;
    }
    // An unquoted value gives its first space-separated word.
    return s.section(' ', 0, 0);
}

QString autostartProgram(const QString &appName)
{
    QFile f(autostartEntryPath(appName));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Every line of the file is searched, not just the [Desktop Entry] group, and the first Exec=
    // line wins.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Exec="))
            return unquoteExec(QString::fromUtf8(line.mid(5)));
    }
    return QString();
}

bool writeAutostartEntry(const QString &appName, const QString &program)
{
    const QString path = autostartEntryPath(appName);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QString name = appName;
    // A line break in the name would end the Name= line and inject further keys, so line breaks
    // become spaces.
    name.replace('\n', ' ').replace('\r', ' ');
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(name, quoteExec(program));
    // Unbuffered, so that a full disk fails the write instead of leaving an
    // empty entry in the old one's place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (f.write(bytes) != bytes.size()) {
        // Cancelling leaves any existing entry untouched.
        f.cancelWriting();
        return false;
    }
    // commit() replaces the entry at the path only now, and returns false if that fails.
    return f.commit();
}

bool removeAutostartEntry(const QString &appName)
{
    const QString path = autostartEntryPath(appName);
    // A missing entry counts as already removed.
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

} // namespace Platform
