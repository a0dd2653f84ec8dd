/*
 * Runs a narrow subset of Lua call scripts one line at a time: `local name = expr` assignments,
 * `os.execute(expr)` calls and a skipped `require "os"`, with every other statement refused. run()
 * takes in the channel variables and clears the locals, then sends each expression through
 * evaluate(), which handles `or` alternatives, `..` concatenation, string literals,
 * session:getVariable, a one-set string.gsub, parentheses and local names. A command's value is
 * split into words by splitCommandLine, its program is found by findProgram and it is run by
 * execute with stdout discarded, within 30 s. A failed command is only logged, while an unreadable
 * or unsupported line ends the run with a "path:line: reason" error.
 */
#include "CallScript.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QVector>

namespace {

// A command of a script is waited for as Lua's os.execute waits for it: to
// its end, bounded only against one that hangs. Starting it alone can take
// seconds on a loaded machine; a call report given up for that is lost
// while the call goes ahead.
const int kCommandMs = 30000;

// Splits `expr` at every top-level occurrence of `sep` (outside string literals).
QStringList splitTopLevel(const QString &expr, const QString &sep)
{
    // Quotes and parenthesis depth hide separators, so "a .. (b .. c)" split at ".." gives "a" and
    // "(b .. c)"; every part is trimmed.
    QStringList parts;
    QChar quote;
    int depth = 0;
    int start = 0;
    for (int i = 0; i < expr.size(); ++i) {
        const QChar c = expr[i];
        if (!quote.isNull()) {
            // A backslash inside a literal skips the next character, so an escaped quote does not
            // end the literal.
            if (c == QLatin1Char('\\'))
                ++i;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (depth == 0 && expr.midRef(i, sep.size()) == sep) {
            parts << expr.mid(start, i - start).trimmed();
            // Jumps past the rest of the separator; for "a..b" the match at i=1 yields "a", i
            // becomes 2 and the next part starts at 3.
            i += sep.size() - 1;
            start = i + 1;
        }
    }
    // The last part is always added, so an empty expression gives one empty part and a string with
    // no separator gives itself.
    parts << expr.mid(start).trimmed();
    return parts;
}

bool unquote(const QString &lit, QString *out)
{
    // Only the first and last characters are checked for a matching quote pair; the caller must
    // already have split off operators.
    if (lit.size() < 2 || (lit[0] != QLatin1Char('"') && lit[0] != QLatin1Char('\'')) || lit.back() != lit[0])
        return false;
    out->clear();
    for (int i = 1; i < lit.size() - 1; ++i) {
        QChar c = lit[i];
        // Only \n and \t are translated; any other escaped character stands for itself, so \"
        // gives a quote, and a backslash just before the closing quote is kept.
        if (c == QLatin1Char('\\') && i + 1 < lit.size() - 1) {
            c = lit[++i];
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
        }
        out->append(c);
    }
    return true;
}

// One Lua character class item of a "[...]" set, ASCII only (the C locale).
bool luaClassMatches(QChar cls, QChar c)
{
    const ushort u = c.unicode();
    // Non-ASCII characters match no class, as in the C locale.
    if (u > 0x7f)
        return false;
    const bool lower = u >= 'a' && u <= 'z';
    const bool upper = u >= 'A' && u <= 'Z';
    const bool digit = u >= '0' && u <= '9';
    switch (cls.unicode()) {
    case 'a': return lower || upper;
    case 'd': return digit;
    case 'l': return lower;
    case 'u': return upper;
    case 'w': return lower || upper || digit;
    case 'x': return digit || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    // Space plus tab, newline, vertical tab, form feed and carriage return.
    case 's': return u == ' ' || (u >= '\t' && u <= '\r');
    // Printable ASCII that is neither space, letter nor digit.
    case 'p': return u > 0x20 && u < 0x7f && !(lower || upper || digit);
    default: return false;
    }
}

// A Lua pattern that is exactly one character set, "[...]" or "[^...]",
// made of single characters, ranges, %-escaped punctuation and the classes
// %a %d %l %u %w %x %s %p. Anything else is refused: this reader must
// never quietly treat a pattern differently from Lua.
struct LuaCharSet
{
    // Set by a leading '^'; matches() then inverts its answer.
    bool negated = false;
    // Inclusive pairs; a single character c is stored as (c, c).
    QVector<QPair<QChar, QChar>> ranges;
    // Class letters taken from %-escapes, each tested through luaClassMatches.
    QString classes;

    bool parse(const QString &pattern)
    {
        // The shortest accepted set is "[x]".
        if (pattern.size() < 3 || pattern[0] != QLatin1Char('[') || pattern.back() != QLatin1Char(']'))
            return false;
        int i = 1;
        const int end = pattern.size() - 1;
        if (pattern[i] == QLatin1Char('^')) {
            negated = true;
            ++i;
        }
        // An empty set, "[]" or "[^]", is refused.
        if (i >= end)
            return false;
        for (; i < end; ++i) {
            const QChar c = pattern[i];
            // Control characters, non-ASCII characters and nested brackets are refused.
            if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == QLatin1Char('[') || c == QLatin1Char(']'))
                return false;
            if (c == QLatin1Char('%')) {
                if (++i >= end)
                    return false;
                const QChar e = pattern[i];
                // A %-escaped letter or digit must be one of the supported classes; "%z" or "%1"
                // is refused.
                if (e.isLetterOrNumber()) {
                    if (!QStringLiteral("adluwxsp").contains(e))
                        return false;
                    classes += e;
                } else {
                    ranges.append(qMakePair(e, e));
                }
            } else if (i + 2 < end && pattern[i + 1] == QLatin1Char('-')) {
                const QChar last = pattern[i + 2];
                // A reversed range such as "z-a", or one that ends in '%', is refused.
                if (last == QLatin1Char('%') || last.unicode() < 0x20 || last.unicode() > 0x7e || last < c)
                    return false;
                ranges.append(qMakePair(c, last));
                i += 2;
            } else {
                ranges.append(qMakePair(c, c));
            }
        }
        return true;
    }

    bool matches(QChar c) const
    {
        bool in = false;
        for (const auto &r : ranges)
            in = in || (c >= r.first && c <= r.second);
        for (const QChar cls : classes)
            in = in || luaClassMatches(cls, c);
        // For "[^%d]", 'x' is in no range and no class, so in=false, and the result is false !=
        // true, which is true.
        return in != negated;
    }
};

} // namespace

// The package folder, whose internal_exe subfolder findProgram searches last.
CallScript::CallScript(const QString &packageFolder) : m_folder(packageFolder) {}

bool CallScript::splitCommandLine(const QString &line, QStringList *words)
{
    words->clear();
    QString cur;
    bool inWord = false;
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < line.size()) {
                cur += line[++i];
            } else {
                cur += c;
            }
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            // A quote starts a word, so '' gives one empty word.
            inWord = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            cur += line[++i];
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                *words << cur;
            cur.clear();
            inWord = false;
        } else {
            cur += c;
            inWord = true;
        }
    }
    // An unterminated quote fails the whole split.
    if (!quote.isNull())
        return false;
    if (inWord)
        *words << cur;
    return true;
}

bool CallScript::evaluate(const QString &expr, QString *value, bool *isNil, QString *error) const
{
    // "a or b": the first operand that is not nil.
    const QStringList alternatives = splitTopLevel(expr, QStringLiteral(" or "));
    // Alternatives are tried in order and the first non-nil one wins; with x unset,
    // `session:getVariable("x") or "none"` gives "none". When all of them are nil, the result is
    // nil with an empty value and still counts as a success.
    for (const QString &alt : alternatives) {
        QString result;
        bool nil = false;
        const QStringList terms = splitTopLevel(alt, QStringLiteral(".."));
        for (const QString &term : terms) {
            QString v;
            bool termNil = false;
            static const QRegularExpression getVar(
                QStringLiteral("^session:getVariable\\(\\s*(\"[^\"]*\"|'[^']*')\\s*\\)$"));
            static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
            static const QRegularExpression gsub(QStringLiteral("^string\\.gsub\\s*\\((.*)\\)$"));
            const auto gm = getVar.match(term);
            // A literal needs no further step: unquote has already put its text in v.
            if (unquote(term, &v)) {
            } else if (gm.hasMatch()) {
                QString varName;
                // The capture is a quoted literal, so unquote always succeeds here.
                unquote(gm.captured(1), &varName);
                // A missing variable is nil, while one that is set to "" is an empty string.
                termNil = !m_channelVars.contains(varName);
                v = m_channelVars.value(varName);
            } else if (gsub.match(term).hasMatch()) {
                if (!evaluateGsub(gsub.match(term).captured(1), &v, error))
                    return false;
            } else if (term.startsWith(QLatin1Char('(')) && term.endsWith(QLatin1Char(')'))) {
                // A parenthesised term is evaluated on its own, so `("a" or "b") .. "c"` gives
                // "ac".
                if (!evaluate(term.mid(1, term.size() - 2), &v, &termNil, error))
                    return false;
            } else if (name.match(term).hasMatch()) {
                if (term == QLatin1String("nil")) {
                    termNil = true;
                } else if (m_locals.contains(term)) {
                    v = m_locals.value(term);
                } else {
                    termNil = true;  // unset local
                }
            } else {
                *error = QStringLiteral("unsupported expression: ") + term;
                return false;
            }
            // As in Lua, a nil term is an error in a concatenation of two or more terms.
            if (termNil && terms.size() > 1) {
                *error = QStringLiteral("attempt to concatenate a nil value (") + term + QLatin1Char(')');
                return false;
            }
            // Only a single-term alternative reaches this with nil, since a nil inside a
            // concatenation returned above.
            nil = termNil;
            result += v;
        }
        if (!nil) {
            *value = result;
            *isNil = false;
            return true;
        }
    }
    value->clear();
    *isNil = true;
    return true;
}

bool CallScript::evaluateGsub(const QString &args, QString *value, QString *error) const
{
    // string.gsub(<expression>, "<one character set>", "") — dropping every
    // character of a set is all the call scripts need.
    const QStringList a = splitTopLevel(args, QStringLiteral(","));
    QString pattern;
    QString replacement;
    // No escapes in the pattern or replacement: Lua refuses some that this
    // reader's literals would take.
    if (a.size() != 3 || a[1].contains(QLatin1Char('\\')) || a[2].contains(QLatin1Char('\\'))
        || !unquote(a[1], &pattern) || !unquote(a[2], &replacement)) {
        *error = QStringLiteral("unsupported string.gsub arguments: ") + args;
        return false;
    }
    LuaCharSet set;
    // Only an empty replacement is supported, so the call can only remove characters.
    if (!set.parse(pattern) || !replacement.isEmpty()) {
        *error = QStringLiteral("unsupported string.gsub pattern or replacement: ") + a[1] + QStringLiteral(", ") + a[2];
        return false;
    }
    QString subject;
    bool nil = false;
    if (!evaluate(a[0], &subject, &nil, error))
        return false;
    // A nil subject is an error, as Lua reports it.
    if (nil) {
        *error = QStringLiteral("bad argument #1 to 'gsub' (string expected, got nil)");
        return false;
    }
    value->clear();
    // Keeps each character the set does not match; "+1 (555)" with "[^%d]" gives "1555".
    for (const QChar c : qAsConst(subject)) {
        if (!set.matches(c))
            value->append(c);
    }
    return true;
}

QString CallScript::findProgram(const QString &name) const
{
    QStringList candidates{name};
    // "tool.exe" is tried as given, then as "tool".
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        candidates << name.left(name.size() - 4);
    for (const QString &candidate : candidates) {
        // A name with a slash is taken as a path and is never searched for; it is accepted only
        // when executable.
        if (candidate.contains(QLatin1Char('/'))) {
            if (QFileInfo(candidate).isExecutable())
                return candidate;
            continue;
        }
        QStringList dirs = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH")).split(QLatin1Char(':'));
        // The package's internal_exe folder is searched after every PATH entry, so a program of
        // the same name on PATH is found first.
        dirs << m_folder + QStringLiteral("/internal_exe");
        for (const QString &dir : dirs) {
            const QFileInfo fi(dir + QLatin1Char('/') + candidate);
            // Empty PATH entries are skipped rather than read as the current directory.
            if (!dir.isEmpty() && fi.isFile() && fi.isExecutable())
                return fi.absoluteFilePath();
        }
    }
    // Empty means that no candidate was found.
    return QString();
}

bool CallScript::execute(const QString &commandLine, QString *error) const
{
    QStringList words;
    // An empty line or one with an unterminated quote has no program to run.
    if (!splitCommandLine(commandLine, &words) || words.isEmpty()) {
        *error = QStringLiteral("cannot split command line: ") + commandLine;
        return false;
    }
    // The first word is the program and the rest are passed as arguments directly, with no shell
    // in between.
    const QString program = findProgram(words.takeFirst());
    if (program.isEmpty()) {
        *error = QStringLiteral("program not found: ") + commandLine;
        return false;
    }
    QProcess proc;
    // stderr reaches this process's stderr, and stdout is thrown away.
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.setStandardOutputFile(QProcess::nullDevice());
    // Starting and finishing share one deadline, so both together take at most kCommandMs.
    const QDeadlineTimer deadline(kCommandMs);
    proc.start(program, words);
    if (!proc.waitForStarted(int(deadline.remainingTime())) || !proc.waitForFinished(int(deadline.remainingTime()))) {
        // Tells a program that never started apart from one that ran past the deadline.
        const bool started = proc.error() != QProcess::FailedToStart;
        proc.kill();
        // Waits briefly after the kill so the killed process is collected.
        proc.waitForFinished(1000);
        *error = (started ? QStringLiteral("timed out: ") : QStringLiteral("cannot start ")) + program;
        return false;
    }
    // The exit code is only logged: a nonzero exit still counts as success.
    qInfo() << "script ran" << program << words << "exit" << proc.exitCode();
    return true;
}

bool CallScript::run(const QString &path, const QMap<QString, QString> &channelVars, QString *error)
{
    // Locals and variables are reset on every run, so none carry over from an earlier script.
    m_channelVars = channelVars;
    m_locals.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return false;
    }
    // Each statement must fit on one line; trimmed() below also removes a '\r' left by CRLF
    // endings.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression assign(QStringLiteral("^local\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*=\\s*(.*)$"));
    static const QRegularExpression exec(QStringLiteral("^os\\.execute\\s*\\((.*)\\)$"));
    static const QRegularExpression requireOs(QStringLiteral("^require\\s*\\(?\\s*[\"']os[\"']\\s*\\)?$"));
    int lineNo = 0;
    for (QString line : lines) {
        ++lineNo;
        line = line.trimmed();
        // At most one trailing semicolon is dropped.
        if (line.endsWith(QLatin1Char(';')))
            line.chop(1);
        // Only whole-line comments are skipped; a comment after code stays in the line.
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        const auto am = assign.match(line);
        const auto em = exec.match(line);
        QString value;
        bool nil = false;
        if (am.hasMatch()) {
            // `local os = require("os")` is accepted and does nothing, since os.execute is built
            // in.
            if (requireOs.match(am.captured(2).trimmed()).hasMatch())
                continue;
            if (!evaluate(am.captured(2).trimmed(), &value, &nil, error)) {
                *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(*error);
                return false;
            }
            // Assigning nil removes the local, so later reads see it as unset and get nil.
            if (nil)
                m_locals.remove(am.captured(1));
            else
                m_locals.insert(am.captured(1), value);
        } else if (em.hasMatch()) {
            // A command that evaluates to nil is an error, just like a failed evaluation.
            if (!evaluate(em.captured(1).trimmed(), &value, &nil, error) || nil) {
                *error = QStringLiteral("%1:%2: %3").arg(path).arg(lineNo).arg(nil ? QStringLiteral("nil command") : *error);
                return false;
            }
            QString execError;
            // A command that cannot be split, found, started or finished is only warned about, and
            // the script goes on.
            if (!execute(value, &execError))
                qWarning() << path << execError;
        } else {
            *error = QStringLiteral("%1:%2: unsupported statement").arg(path).arg(lineNo);
            return false;
        }
    }
    return true;
}
