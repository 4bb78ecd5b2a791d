/*
 * Builds the text of a project.pbxproj from a table of objects keyed by id. Callers turn role
 * texts into ids, add objects whose fields are trees of PbxprojValue, set the root object and then
 * serialize. Serializing groups the ids by isa and writes each object's fields recursively, going
 * back to the table for the comment of each referenced object. As that lookup waits until then, an
 * object may be referenced before it is added.
 */
#include "Doveraz/Generators/PbxprojDocument.h"

#include <QCryptographicHash>

#include <algorithm>

namespace doveraz {

// The kind stays at its default, string. Callers pass raw text, as writeValue does the quoting.
PbxprojValue PbxprojValue::string(const QString &text)
{
    PbxprojValue value;
    value.text = text;
    return value;
}

// Kept as decimal text and written bare: number(0) gives 0, while string("0") would give "0" in
// quotes.
PbxprojValue PbxprojValue::number(int number)
{
    PbxprojValue value;
    value.kind = Kind::number;
    value.text = QString::number(number);
    return value;
}

PbxprojValue PbxprojValue::reference(const QString &objectId)
{
    PbxprojValue value;
    value.kind = Kind::reference;
    value.text = objectId;
    return value;
}

PbxprojValue PbxprojValue::array(std::vector<PbxprojValue> items)
{
    PbxprojValue value;
    value.kind = Kind::array;
    value.items = std::move(items);
    return value;
}

// The entries may come in any order, since writeValue sorts them.
PbxprojValue PbxprojValue::dictionary(std::vector<PbxprojEntry> entries)
{
    PbxprojValue value;
    value.kind = Kind::dictionary;
    value.entries = std::move(entries);
    return value;
}

namespace {

// Objects the format's writer puts on one line each.
bool isSingleLineIsa(const QString &isa)
{
    return isa == QLatin1String("PBXBuildFile") || isa == QLatin1String("PBXFileReference");
}

QString tabs(int depth)
{
    return QString(depth, QLatin1Char('\t'));
}

// A comment may hold a file name: one holding "*/" would end the comment early
// and turn the rest of the name into syntax.
QString commentText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c.unicode() < 0x20 ? QLatin1Char(' ') : c;
    out.replace(QLatin1String("*/"), QLatin1String("* /"));
    return out;
}

// Works on its own copy, so the caller's entries keep their order. Keys name, isa, children come
// out as isa, children, name. Equal keys are not merged: both stay, in the order they were added.
std::vector<PbxprojEntry> sortedEntries(std::vector<PbxprojEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const PbxprojEntry &a, const PbxprojEntry &b) {
        // When just one key is isa, it goes first. Two isa keys fall through to the plain
        // comparison and count as equal, as std::stable_sort needs.
        const bool aIsa = a.key == QLatin1String("isa");
        const bool bIsa = b.key == QLatin1String("isa");
        if (aIsa != bIsa)
            return aIsa;
        return a.key < b.key;
    });
    return entries;
}

} // namespace

QString PbxprojDocument::objectId(const QString &role)
{
    const auto found = m_idsByRole.constFind(role);
    if (found != m_idsByRole.constEnd())
        return *found;
    // The first try hashes the bare role. If another role already holds that id, the seed becomes
    // role#1, then role#2, until an id is free. After such a clash the result depends on which
    // role asked first, so stable ids also need a stable order of calls.
    for (int salt = 0;; ++salt) {
        QByteArray seed = role.toUtf8();
        if (salt > 0)
            seed += '#' + QByteArray::number(salt);
        // SHA-1 gives 40 hex digits, of which the first 24 are kept.
        const QString id = QString::fromLatin1(
            QCryptographicHash::hash(seed, QCryptographicHash::Sha1).toHex().toUpper().left(24));
        if (!m_usedIds.contains(id)) {
            m_usedIds.insert(id);
            m_idsByRole.insert(role, id);
            return id;
        }
    }
}

QString PbxprojDocument::addObject(const QString &role, const QString &isa, const QString &comment,
                                   std::vector<PbxprojEntry> fields)
{
    const QString id = objectId(role);
    // The caller's fields must not hold an isa of their own, or the key would be written twice.
    // Adding under the same role again replaces the earlier object and keeps its id.
    fields.insert(fields.begin(), PbxprojEntry{QStringLiteral("isa"), PbxprojValue::string(isa)});
    m_objects.insert(id, Object{isa, comment, sortedEntries(std::move(fields))});
    return id;
}

QString PbxprojDocument::quoted(const QString &text)
{
    // App/Main.swift and 5.0 stay bare; <group>, 2048 and empty text are quoted. A single slash is
    // allowed, but // would start a comment.
    const bool bare = !text.isEmpty() && !text.contains(QLatin1String("//")) && !text.contains(QLatin1String("/*"))
        && std::all_of(text.begin(), text.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
                   || u == '.' || u == '/';
           })
        && !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    if (bare)
        return text;
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default:
            // Other control characters become \U and four hex digits, so 0x1b is written \U001b.
            // Non-ASCII letters pass unchanged and become UTF-8 in serialized.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\U%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString PbxprojDocument::referenceText(const QString &objectId) const
{
    const auto object = m_objects.constFind(objectId);
    if (object == m_objects.constEnd() || object->comment.isEmpty())
        return objectId;
    return objectId + QLatin1String(" /* ") + commentText(object->comment) + QLatin1String(" */");
}

// The depth is that of the line holding the opening bracket: items go one tab deeper and the
// closing bracket returns to it. singleLine is handed down unchanged, so nested values stay on
// that line too, as in {isa = PBXBuildFile; fileRef = ID; }.
void PbxprojDocument::writeValue(QString &out, const PbxprojValue &value, int depth, bool singleLine) const
{
    switch (value.kind) {
    case PbxprojValue::Kind::string:
        out += quoted(value.text);
        return;
    case PbxprojValue::Kind::number:
        out += value.text;
        return;
    case PbxprojValue::Kind::reference:
        out += referenceText(value.text);
        return;
    case PbxprojValue::Kind::array:
        out += singleLine ? QStringLiteral("(") : QStringLiteral("(\n");
        for (const PbxprojValue &item : value.items) {
            if (!singleLine)
                out += tabs(depth + 1);
            writeValue(out, item, depth + 1, singleLine);
            out += singleLine ? QStringLiteral(", ") : QStringLiteral(",\n");
        }
        if (!singleLine)
            out += tabs(depth);
        out += QLatin1Char(')');
        return;
    case PbxprojValue::Kind::dictionary:
        out += singleLine ? QStringLiteral("{") : QStringLiteral("{\n");
        // Nested dictionaries, such as build settings, get their order here, since addObject sorts
        // just an object's own fields.
        for (const PbxprojEntry &entry : sortedEntries(value.entries)) {
            if (!singleLine)
                out += tabs(depth + 1);
            out += quoted(entry.key) + QLatin1String(" = ");
            writeValue(out, entry.value, depth + 1, singleLine);
            out += singleLine ? QStringLiteral("; ") : QStringLiteral(";\n");
        }
        if (!singleLine)
            out += tabs(depth);
        out += QLatin1Char('}');
        return;
    }
}

QByteArray PbxprojDocument::serialized() const
{
    // The map orders the sections by isa, so the order in which objects were added doesn't show in
    // the file.
    QMap<QString, QStringList> idsByIsa;
    for (auto it = m_objects.constBegin(); it != m_objects.constEnd(); ++it)
        idsByIsa[it->isa].append(it.key()); // ids ascending: the map is ordered

    QString out = QStringLiteral("// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tclasses = {\n\t};\n"
                                 "\tobjectVersion = 56;\n\tobjects = {\n");
    for (auto section = idsByIsa.constBegin(); section != idsByIsa.constEnd(); ++section) {
        out += QLatin1String("\n/* Begin ") + section.key() + QLatin1String(" section */\n");
        const bool singleLine = isSingleLineIsa(section.key());
        for (const QString &id : section.value()) {
            out += tabs(2) + referenceText(id) + QLatin1String(" = ");
            // Depth 2, because an object sits inside both the root dictionary and its objects
            // dictionary.
            writeValue(out, PbxprojValue::dictionary(m_objects.value(id).fields), 2, singleLine);
            out += QLatin1String(";\n");
        }
        out += QLatin1String("/* End ") + section.key() + QLatin1String(" section */\n");
    }
    // setRootObject must have been called by now, with the id of an object in the table if its
    // comment is to appear.
    out += QLatin1String("\t};\n\trootObject = ") + referenceText(m_rootObject) + QLatin1String(";\n}\n");
    return out.toUtf8();
}

} // namespace doveraz
