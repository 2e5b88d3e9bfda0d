#include "ProgressFile.h"

#include "Limits.h"
#include "OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

#include <array>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

using ProgressFile::Progress;
using ProgressFile::RunMarks;

namespace {

// ---------------------------------------------------------------------------------------
// Writing

class Writer
{
public:
    QByteArray out;

    void mark(char container)
    {
        out += '(';
        out += container;
    }

    // Records the value just written under the next memo number.
    qint64 put()
    {
        out += 'p';
        out += QByteArray::number(nextMemo);
        out += "\r\n";
        return nextMemo++;
    }

    void get(qint64 memo)
    {
        out += 'g';
        out += QByteArray::number(memo);
        out += "\r\n";
    }

    void intLine(qint64 value)
    {
        out += 'I';
        out += QByteArray::number(value);
        out += "\r\n";
    }

    void longLine(qint64 value)
    {
        out += 'L';
        out += QByteArray::number(value);
        out += "L\r\n";
    }

    // A text of a field that may be empty: an empty one as the empty byte string, as
    // Python's pickle writes it; any other as text().
    void textOrEmpty(const QString& value)
    {
        if (value.isEmpty())
            out += "S''\r\n";
        else
            text(value);
    }

    // A text is memoised unless it is a single code point (or empty); returns its memo
    // number, or 0 when it got none.
    qint64 text(const QString& value)
    {
        out += 'V';
        appendRawUnicodeEscape(value);
        out += "\r\n";
        return hasTwoCodePoints(value) ? put() : 0;
    }

    void key(const char* name)
    {
        out += "S'";
        out += name;
        out += "'\r\n";
        put();
    }

    // Returns the memo number each element received (0 for none).
    std::vector<qint64> list(const QStringList& items)
    {
        mark('l');
        put();
        std::vector<qint64> memos;
        memos.reserve(static_cast<size_t>(items.size()));
        for (const QString& item : items) {
            memos.push_back(text(item));
            out += 'a';
        }
        return memos;
    }

private:
    qint64 nextMemo = 1;

    static bool hasTwoCodePoints(const QString& value)
    {
        if (value.size() != 2)
            return value.size() > 2;
        return !(value.at(0).isHighSurrogate() && value.at(1).isLowSurrogate());
    }

    // Latin-1 characters as their own byte; backslash, line feed and everything above
    // U+00FF as \uXXXX per UTF-16 unit, so a line end never appears inside the text.
    void appendRawUnicodeEscape(const QString& value)
    {
        static const char hex[] = "0123456789abcdef";
        for (const QChar c : value) {
            const char16_t u = c.unicode();
            if (u < 0x100 && u != u'\\' && u != u'\n') {
                out += static_cast<char>(u);
            } else {
                const char escape[] = {'\\',
                                       'u',
                                       hex[(u >> 12) & 0xf],
                                       hex[(u >> 8) & 0xf],
                                       hex[(u >> 4) & 0xf],
                                       hex[u & 0xf]};
                out.append(escape, sizeof escape);
            }
        }
    }
};

// ---------------------------------------------------------------------------------------
// Reading

// Lists and dicts live in the parser's arenas and values refer to them by index: a GET is
// then a copy of an index, appends through a memoised list are seen by every reference,
// and cycles or deep nesting cost nothing when the parser is destroyed.
struct ListRef
{
    size_t index;
};
struct DictRef
{
    size_t index;
};
using Value = std::variant<qint64, QString, ListRef, DictRef>;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// `digits` hex digits at `text[at]`, or -1 when there are fewer.
qint64 hexNumber(QByteArrayView text, qsizetype at, int digits)
{
    if (text.size() - at < digits)
        return -1;
    qint64 value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hexValue(text[at + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

std::optional<qint64> parseInteger(QByteArrayView text)
{
    text = trimmed(text);
    const bool negative = text.startsWith('-');
    if (negative)
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative)
        return static_cast<qint64>(value);
    return value == quint64(1) << 63 ? std::numeric_limits<qint64>::min()
                                     : -static_cast<qint64>(value);
}

// Memo numbers may be arbitrarily long; the key is the number without leading zeros.
std::optional<QByteArray> memoKey(QByteArrayView text)
{
    text = trimmed(text);
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0')
        text = text.sliced(1);
    return text.toByteArray();
}

// The quoted argument of S: a byte string with Python's escapes, bytes read as Latin-1.
std::optional<QString> decodeQuoted(QByteArrayView line)
{
    line = trimmed(line);
    if (line.size() < 2 || line.front() != line.back() ||
        (line.front() != '\'' && line.front() != '"'))
        return std::nullopt;
    line = line.sliced(1, line.size() - 2);

    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\') {
            text += QChar(static_cast<uchar>(c));
            continue;
        }
        if (i + 1 == line.size())
            return std::nullopt; // a trailing lone backslash escapes the closing quote
        const char next = line[++i];
        switch (next) {
        case '\\':
        case '\'':
        case '"':
            text += QLatin1Char(next);
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'x': {
            const qint64 value = hexNumber(line, i + 1, 2);
            if (value < 0)
                return std::nullopt;
            text += QChar(static_cast<char16_t>(value));
            i += 2;
            break;
        }
        default:
            text += QLatin1Char('\\');
            text += QChar(static_cast<uchar>(next));
            break;
        }
    }
    return text;
}

// The argument of V: raw-unicode-escape. Only \u (4 digits) and \U (8 digits) escape, and
// only after an odd run of backslashes; every other byte is its Latin-1 character.
std::optional<QString> decodeRawUnicodeEscape(QByteArrayView line)
{
    QString text;
    text.reserve(line.size());
    qsizetype i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c != '\\') {
            text += QChar(static_cast<uchar>(c));
            ++i;
            continue;
        }
        qsizetype run = 0;
        while (i + run < line.size() && line[i + run] == '\\')
            ++run;
        const qsizetype after = i + run;
        const bool escape =
            run % 2 == 1 && after < line.size() && (line[after] == 'u' || line[after] == 'U');
        if (!escape) {
            text.append(QString(run, QLatin1Char('\\')));
            i = after;
            continue;
        }
        text.append(QString(run - 1, QLatin1Char('\\')));
        const int digits = line[after] == 'u' ? 4 : 8;
        const qint64 code = hexNumber(line, after + 1, digits);
        if (code < 0 || code > 0x10FFFF)
            return std::nullopt;
        // Escaped surrogates are kept as UTF-16 units, so a pair of them is one character.
        const char32_t ucs4 = static_cast<char32_t>(code);
        if (code > 0xFFFF)
            text.append(QString::fromUcs4(&ucs4, 1));
        else
            text += QChar(static_cast<char16_t>(code));
        i = after + 1 + digits;
    }
    return text;
}

class Parser
{
public:
    explicit Parser(QByteArrayView input) : input(input) {}

    std::optional<Progress> run()
    {
        if (!execute())
            return std::nullopt;
        std::optional<GatherTask> task = toTask();
        if (!task)
            return std::nullopt;
        return Progress{*std::move(task), toMarks()};
    }

private:
    QByteArrayView input;
    qsizetype pos = 0;
    std::vector<Value> stack;
    std::vector<size_t> marks; // stack sizes at each open MARK
    QHash<QByteArray, Value> memo;
    std::vector<std::vector<Value>> lists;
    std::vector<std::vector<std::pair<Value, Value>>> dicts;

    size_t frameSize() const { return stack.size() - (marks.empty() ? 0 : marks.back()); }

    // The bytes up to the next line feed; a carriage return before it is part of the line end.
    bool argument(QByteArrayView& line)
    {
        const char* start = input.data() + pos;
        const void* lf = std::memchr(start, '\n', static_cast<size_t>(input.size() - pos));
        if (!lf)
            return false;
        const qsizetype length = static_cast<const char*>(lf) - start;
        line = QByteArrayView(start, length);
        if (line.endsWith('\r'))
            line.chop(1);
        pos += length + 1;
        return true;
    }

    bool execute()
    {
        while (pos < input.size()) {
            const char op = input[pos++];
            QByteArrayView line;
            switch (op) {
            case '(':
                marks.push_back(stack.size());
                break;
            case 'd':
            case 'l':
                if (!popMarkInto(op))
                    return false;
                break;
            case 'a': {
                if (frameSize() < 2 || !std::holds_alternative<ListRef>(stack[stack.size() - 2]))
                    return false;
                Value value = std::move(stack.back());
                stack.pop_back();
                lists[std::get<ListRef>(stack.back()).index].push_back(std::move(value));
                break;
            }
            case 's': {
                if (frameSize() < 3 || !std::holds_alternative<DictRef>(stack[stack.size() - 3]))
                    return false;
                Value value = std::move(stack.back());
                stack.pop_back();
                Value key = std::move(stack.back());
                stack.pop_back();
                if (!hashable(key))
                    return false;
                dicts[std::get<DictRef>(stack.back()).index].emplace_back(std::move(key),
                                                                          std::move(value));
                break;
            }
            case 'p': {
                if (!argument(line) || frameSize() == 0)
                    return false;
                const std::optional<QByteArray> key = memoKey(line);
                if (!key)
                    return false;
                memo.insert(*key, stack.back());
                break;
            }
            case 'g': {
                if (!argument(line))
                    return false;
                const std::optional<QByteArray> key = memoKey(line);
                if (!key)
                    return false;
                const auto found = memo.constFind(*key);
                if (found == memo.constEnd())
                    return false;
                stack.push_back(found.value());
                break;
            }
            case 'S': {
                if (!argument(line))
                    return false;
                std::optional<QString> text = decodeQuoted(line);
                if (!text)
                    return false;
                stack.emplace_back(std::move(*text));
                break;
            }
            case 'V': {
                if (!argument(line))
                    return false;
                std::optional<QString> text = decodeRawUnicodeEscape(line);
                if (!text)
                    return false;
                stack.emplace_back(std::move(*text));
                break;
            }
            case 'I':
            case 'L': {
                if (!argument(line))
                    return false;
                if (op == 'L') {
                    line = trimmed(line);
                    if (line.endsWith('L'))
                        line.chop(1);
                }
                const std::optional<qint64> number = parseInteger(line);
                if (!number)
                    return false;
                stack.emplace_back(*number);
                break;
            }
            case '.':
                return marks.empty() && stack.size() == 1 &&
                       std::holds_alternative<DictRef>(stack.front());
            default:
                return false;
            }
        }
        return false; // no STOP
    }

    static bool hashable(const Value& key)
    {
        return std::holds_alternative<qint64>(key) || std::holds_alternative<QString>(key);
    }

    bool popMarkInto(char container)
    {
        if (marks.empty())
            return false;
        const size_t base = marks.back();
        marks.pop_back();
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        Value made;
        if (container == 'l') {
            lists.emplace_back(std::make_move_iterator(first),
                               std::make_move_iterator(stack.end()));
            made = ListRef{lists.size() - 1};
        } else {
            if ((stack.size() - base) % 2 != 0)
                return false;
            std::vector<std::pair<Value, Value>> items;
            items.reserve((stack.size() - base) / 2);
            for (auto it = first; it != stack.end(); it += 2) {
                if (!hashable(*it))
                    return false;
                items.emplace_back(std::move(*it), std::move(*(it + 1)));
            }
            dicts.push_back(std::move(items));
            made = DictRef{dicts.size() - 1};
        }
        stack.erase(first, stack.end());
        stack.push_back(std::move(made));
        return true;
    }

    enum Field {
        Keyword,
        Include,
        Exclude,
        Relate,
        WholeWords,
        LevelWord,
        FileLoc,
        KeyWordPos,
        LevelDepth,
        LevelDepthMax,
        WholeIndex,
        NumKeyWord,
        FieldCount
    };

    static int fieldOf(const QString& name)
    {
        static const std::array<QLatin1StringView, FieldCount> names = {
            QLatin1StringView("keyword"),    QLatin1StringView("include"),
            QLatin1StringView("exclude"),    QLatin1StringView("relate"),
            QLatin1StringView("wholeWords"), QLatin1StringView("levelWord"),
            QLatin1StringView("fileLoc"),    QLatin1StringView("keyWordPos"),
            QLatin1StringView("levelDepth"), QLatin1StringView("levelDepthMax"),
            QLatin1StringView("wholeIndex"), QLatin1StringView("numKeyWord")};
        for (int i = 0; i < FieldCount; ++i) {
            if (name == names[static_cast<size_t>(i)])
                return i;
        }
        return -1;
    }

    // The record from the final dict; lists hold texts only, so nothing here recurses.
    std::optional<GatherTask> toTask() const
    {
        std::array<const Value*, FieldCount> found{};
        for (const auto& [key, value] : dicts[std::get<DictRef>(stack.front()).index]) {
            const QString* name = std::get_if<QString>(&key);
            const int field = name ? fieldOf(*name) : -1;
            if (field >= 0)
                found[static_cast<size_t>(field)] = &value; // a later item replaces
        }
        for (const Value* value : found) {
            if (!value)
                return std::nullopt;
        }

        bool ok = true;
        auto list = [&](Field field) {
            QStringList out;
            const ListRef* ref = std::get_if<ListRef>(found[field]);
            if (!ref) {
                ok = false;
                return out;
            }
            const std::vector<Value>& items = lists[ref->index];
            out.reserve(static_cast<qsizetype>(items.size()));
            for (const Value& item : items) {
                const QString* text = std::get_if<QString>(&item);
                if (!text) {
                    ok = false;
                    return QStringList();
                }
                out.append(*text);
            }
            return out;
        };
        auto text = [&](Field field) {
            const QString* value = std::get_if<QString>(found[field]);
            ok = ok && value;
            return value ? *value : QString();
        };
        auto number = [&](Field field) {
            const qint64* value = std::get_if<qint64>(found[field]);
            ok = ok && value;
            return value ? *value : 0;
        };

        GatherTask task;
        task.keyword = list(Keyword);
        task.include = list(Include);
        task.exclude = list(Exclude);
        task.relate = list(Relate);
        task.wholeWords = list(WholeWords);
        task.levelWord = text(LevelWord);
        task.fileLoc = text(FileLoc);
        task.keyWordPos = number(KeyWordPos);
        task.levelDepth = number(LevelDepth);
        task.levelDepthMax = number(LevelDepthMax);
        task.wholeIndex = number(WholeIndex);
        task.numKeyWord = number(NumKeyWord);
        if (!ok)
            return std::nullopt;
        return task;
    }

    // The run's marks from the final dict: all of them in the form a run writes, or none.
    std::optional<RunMarks> toMarks() const
    {
        const Value* lastWrite = nullptr;
        const Value* outputSize = nullptr;
        const Value* edgesSize = nullptr;
        const Value* edgesFile = nullptr;
        for (const auto& [key, value] : dicts[std::get<DictRef>(stack.front()).index]) {
            const QString* name = std::get_if<QString>(&key);
            if (!name)
                continue;
            if (*name == QLatin1StringView("lastWriteFile"))
                lastWrite = &value;
            else if (*name == QLatin1StringView("outputSize"))
                outputSize = &value;
            else if (*name == QLatin1StringView("edgesSize"))
                edgesSize = &value;
            else if (*name == QLatin1StringView("edgesFile"))
                edgesFile = &value;
        }
        const auto size = [](const Value* value) -> std::optional<qint64> {
            const qint64* number = value ? std::get_if<qint64>(value) : nullptr;
            if (!number || *number < 0 || *number > Limits::Task::maxRunCount)
                return std::nullopt;
            return *number;
        };
        const QString* word = lastWrite ? std::get_if<QString>(lastWrite) : nullptr;
        const std::optional<qint64> output = size(outputSize);
        const std::optional<qint64> edges = size(edgesSize);
        const QString* edgesPath = edgesFile ? std::get_if<QString>(edgesFile) : nullptr;
        // The edges file's size and path come together.
        if (!word || !output || bool(edgesSize) != bool(edgesFile) || (edgesSize && !edges) ||
            (edgesFile && (!edgesPath || edgesPath->isEmpty())))
            return std::nullopt;
        return RunMarks{*word, *output, edges, edgesPath ? *edgesPath : QString()};
    }
};

} // namespace

namespace ProgressFile {

QByteArray serialize(const GatherTask& record, const std::optional<RunMarks>& marks)
{
    Writer w;
    w.mark('d');
    w.put();

    w.key("wholeIndex");
    w.intLine(record.wholeIndex);
    w.out += 's';

    // Once the walk has taken a step, keyWordPos is a position in the output file and is
    // kept in the long form.
    w.key("keyWordPos");
    if (record.wholeIndex >= 0)
        w.longLine(record.keyWordPos);
    else
        w.intLine(record.keyWordPos);
    w.out += 's';

    w.key("keyword");
    const std::vector<qint64> seedMemos = w.list(record.keyword);
    w.out += 's';

    w.key("fileLoc");
    w.text(record.fileLoc);
    w.out += 's';

    w.key("relate");
    w.list(record.relate);
    w.out += 's';

    w.key("levelDepth");
    w.intLine(record.levelDepth);
    w.out += 's';

    w.key("levelDepthMax");
    w.intLine(record.levelDepthMax);
    w.out += 's';

    w.key("numKeyWord");
    w.intLine(record.numKeyWord);
    w.out += 's';

    w.key("exclude");
    w.list(record.exclude);
    w.out += 's';

    w.key("include");
    w.list(record.include);
    w.out += 's';

    // A seed standing alone among the whole words is the same object as its keyword entry,
    // so it refers back to that entry's memo. Seeds hold no white space and joined words
    // always do, so matching the seeds in order cannot mistake one for the other.
    w.key("wholeWords");
    w.mark('l');
    w.put();
    qsizetype seed = 0;
    for (const QString& word : record.wholeWords) {
        if (seed < record.keyword.size() && word == record.keyword.at(seed)) {
            const qint64 memo = seedMemos[static_cast<size_t>(seed)];
            ++seed;
            if (memo > 0) {
                w.get(memo);
            } else {
                // A one-character seed was never memoised: written in full again (and
                // again without a memo).
                w.text(word);
            }
        } else {
            w.text(word);
        }
        w.out += 'a';
    }
    w.out += 's';

    w.key("levelWord");
    w.textOrEmpty(record.levelWord);
    w.out += 's';

    if (marks) {
        w.key("lastWriteFile");
        w.textOrEmpty(marks->lastWriteFile);
        w.out += 's';
        w.key("outputSize");
        w.longLine(marks->outputSize);
        w.out += 's';
        if (marks->edgesSize) {
            w.key("edgesSize");
            w.longLine(*marks->edgesSize);
            w.out += 's';
            w.key("edgesFile");
            w.text(marks->edgesFile);
            w.out += 's';
        }
    }

    w.out += '.';
    return w.out;
}

std::optional<GatherTask> parse(const QByteArray& bytes)
{
    std::optional<Progress> progress = parseProgress(bytes);
    if (!progress)
        return std::nullopt;
    return std::move(progress->task);
}

std::optional<Progress> parseProgress(const QByteArray& bytes)
{
    std::optional<Progress> progress = Parser(bytes).run();
    // A walk position past the size the record accounts for: marks no run wrote for it.
    if (progress && progress->marks && progress->task.levelDepth >= 1 &&
        progress->marks->outputSize < progress->task.keyWordPos)
        progress->marks.reset();
    return progress;
}

namespace {

// parseProgress, and nothing when the walk position cannot belong to a run.
std::optional<Progress> parseProgressRun(const QByteArray& bytes)
{
    std::optional<Progress> progress = parseProgress(bytes);
    if (progress && !isPlausibleRun(progress->task))
        return std::nullopt;
    return progress;
}

} // namespace

std::optional<GatherTask> parseRun(const QByteArray& bytes)
{
    std::optional<Progress> progress = parseProgressRun(bytes);
    if (!progress)
        return std::nullopt;
    return std::move(progress->task);
}

Result<void> writeProgressFile(const QString& path, const GatherTask& record,
                               const std::optional<RunMarks>& marks)
{
    const QByteArray bytes = serialize(record, marks);
    // A temporary name of our own, so that what a kill leaves behind is known for ours
    // (removeStaleProgressTemps) and never mistaken for a user's file.
    QTemporaryFile file(path + QStringLiteral(".kwgather-XXXXXX"));
    if (!file.open())
        return Failure::local(file.errorString());
    // A temporary file is made for its owner alone; the record is as readable as the file it
    // replaces, or as a new file of the user's usually is.
    const QFileInfo replaced(path);
    file.setPermissions(replaced.exists() ? replaced.permissions()
                                          : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (file.write(bytes) != bytes.size() || !file.flush())
        return Failure::local(file.errorString());
    if (Result<void> synced = syncToDisk(file); !synced)
        return synced;
    file.close();
    // Replaces the old file in one step (rename(2); MoveFileEx with replacing on Windows).
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error)
        return Failure::local(QString::fromStdString(error.message()));
    file.setAutoRemove(false);
    return {};
}

Result<Progress> readProgress(const QString& path)
{
    const auto unreadable = [&path] {
        return QStringLiteral("无法读取进度文件：%1").arg(QDir::toNativeSeparators(path));
    };
    // A progress file is small and regular: a device or a FIFO chosen by mistake would be
    // read without end.
    using Limits::Store::maxProgressFileBytes;
    if (!QFileInfo(path).isFile())
        return Failure::local(unreadable());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxProgressFileBytes)
        return Failure::local(unreadable());
    std::optional<Progress> progress = parseProgressRun(file.read(maxProgressFileBytes + 1));
    if (!progress)
        return Failure::invalid(unreadable());
    return std::move(*progress);
}

Result<GatherTask> readProgressFile(const QString& path)
{
    Result<Progress> progress = readProgress(path);
    if (!progress)
        return progress.failure();
    return std::move(progress.value().task);
}

} // namespace ProgressFile
