#pragma once

// Reading a written project.pbxproj back, on the test's own terms: nothing
// here is shared with the writer.

#include "GeneratorTestSupport.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

namespace doveraz::test {

// Reads the old-style property lists that project.pbxproj files are, on its
// own terms (nothing shared with the writer): dictionaries become QVariantMap,
// arrays QVariantList, strings QString. A key given twice in one dictionary is
// an error, so two objects written under one id are caught.
class AsciiPlistReader
{
public:
    explicit AsciiPlistReader(const QString &text)
        : m_text(text)
    {
    }

    QVariant document()
    {
        const QVariant root = value();
        skipSpace();
        if (m_at != m_text.size())
            fail("text after the root value");
        return root;
    }

private:
    [[noreturn]] void fail(const char *what) const
    {
        throw std::runtime_error(QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(m_at).toStdString());
    }

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            if (m_text[m_at].isSpace()) {
                ++m_at;
            } else if (m_text.mid(m_at, 2) == QLatin1String("/*")) {
                const qsizetype end = m_text.indexOf(QLatin1String("*/"), m_at + 2);
                if (end < 0)
                    fail("unterminated comment");
                m_at = end + 2;
            } else if (m_text.mid(m_at, 2) == QLatin1String("//")) {
                const qsizetype end = m_text.indexOf(QLatin1Char('\n'), m_at);
                m_at = end < 0 ? m_text.size() : end + 1;
            } else {
                return;
            }
        }
    }

    void expect(QChar c)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            fail("unexpected character");
        ++m_at;
    }

    bool take(QChar c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    QVariant value()
    {
        skipSpace();
        if (take(QLatin1Char('{'))) {
            QVariantMap map;
            while (!take(QLatin1Char('}'))) {
                const QString key = string();
                expect(QLatin1Char('='));
                const QVariant item = value();
                expect(QLatin1Char(';'));
                if (map.contains(key))
                    fail("duplicate key");
                map.insert(key, item);
            }
            return map;
        }
        if (take(QLatin1Char('('))) {
            QVariantList list;
            while (!take(QLatin1Char(')'))) {
                list.append(value());
                if (!take(QLatin1Char(','))) {
                    expect(QLatin1Char(')'));
                    break;
                }
            }
            return list;
        }
        return string();
    }

    QString string()
    {
        skipSpace();
        if (m_at >= m_text.size())
            fail("end of text");
        if (m_text[m_at] != QLatin1Char('"')) {
            static const QString delimiters = QStringLiteral("{}()=;,\"");
            const qsizetype start = m_at;
            while (m_at < m_text.size() && !m_text[m_at].isSpace() && !delimiters.contains(m_text[m_at])
                   && m_text.mid(m_at, 2) != QLatin1String("/*") && m_text.mid(m_at, 2) != QLatin1String("//"))
                ++m_at;
            if (m_at == start)
                fail("expected a string");
            return m_text.mid(start, m_at - start);
        }
        ++m_at;
        QString out;
        while (m_at < m_text.size() && m_text[m_at] != QLatin1Char('"')) {
            QChar c = m_text[m_at++];
            if (c == QLatin1Char('\\')) {
                if (m_at >= m_text.size())
                    fail("escape at the end");
                const QChar e = m_text[m_at++];
                if (e == QLatin1Char('n'))
                    c = QLatin1Char('\n');
                else if (e == QLatin1Char('t'))
                    c = QLatin1Char('\t');
                else if (e == QLatin1Char('r'))
                    c = QLatin1Char('\r');
                else if (e == QLatin1Char('U')) {
                    bool ok = false;
                    c = QChar(char16_t(m_text.mid(m_at, 4).toUShort(&ok, 16)));
                    if (!ok)
                        fail("bad \\U escape");
                    m_at += 4;
                } else if (e == QLatin1Char('\\') || e == QLatin1Char('"'))
                    c = e;
                else
                    fail("unknown escape");
            }
            out += c;
        }
        if (m_at >= m_text.size())
            fail("unterminated string");
        ++m_at;
        return out;
    }

    QString m_text;
    qsizetype m_at = 0;
};

// The written project read back: its object table and helpers to walk it.
struct Pbxproj
{
    QVariantMap root;
    QVariantMap objects;

    static Pbxproj read(const QString &path)
    {
        Pbxproj project;
        project.root = AsciiPlistReader(readText(path)).document().toMap();
        project.objects = project.root.value(QStringLiteral("objects")).toMap();
        return project;
    }

    QVariantMap object(const QString &id) const { return objects.value(id).toMap(); }
    QVariantMap field(const QVariantMap &object, const char *key) const
    {
        return this->object(object.value(QLatin1String(key)).toString());
    }
    QVariantMap rootObject() const { return object(root.value(QStringLiteral("rootObject")).toString()); }
    QVariantMap target() const { return object(rootObject().value(QStringLiteral("targets")).toList().value(0).toString()); }

    QVariantMap phase(const QString &isa) const
    {
        for (const QVariant &id : target().value(QStringLiteral("buildPhases")).toList())
            if (object(id.toString()).value(QStringLiteral("isa")) == isa)
                return object(id.toString());
        return {};
    }

    // The project-relative path of every file reference below the main group.
    QHash<QString, QString> filePaths() const
    {
        QHash<QString, QString> paths;
        addGroup(field(rootObject(), "mainGroup"), QString(), paths);
        return paths;
    }

    void addGroup(const QVariantMap &group, const QString &prefix, QHash<QString, QString> &paths) const
    {
        for (const QVariant &child : group.value(QStringLiteral("children")).toList()) {
            const QVariantMap node = object(child.toString());
            const QString path = node.contains(QStringLiteral("path"))
                ? prefix + node.value(QStringLiteral("path")).toString()
                : prefix;
            if (node.value(QStringLiteral("isa")) == QLatin1String("PBXGroup"))
                addGroup(node, path.isEmpty() ? path : path + QLatin1Char('/'), paths);
            else if (node.value(QStringLiteral("sourceTree")) == QLatin1String("<group>"))
                paths.insert(child.toString(), path);
        }
    }

    // The files of a build phase, by project-relative path, in phase order.
    QStringList phasePaths(const QString &isa) const
    {
        const QHash<QString, QString> paths = filePaths();
        QStringList result;
        for (const QVariant &buildFile : phase(isa).value(QStringLiteral("files")).toList())
            result.append(paths.value(object(buildFile.toString()).value(QStringLiteral("fileRef")).toString(),
                                      QStringLiteral("<unresolved>")));
        return result;
    }

    QVariantMap buildSettings(const QVariantMap &owner, const QString &configuration) const
    {
        for (const QVariant &id : field(owner, "buildConfigurationList").value(QStringLiteral("buildConfigurations")).toList())
            if (object(id.toString()).value(QStringLiteral("name")) == configuration)
                return object(id.toString()).value(QStringLiteral("buildSettings")).toMap();
        return {};
    }
};

inline bool isObjectId(const QString &text)
{
    static const QRegularExpression id(QStringLiteral("^[0-9A-F]{24}$"));
    return id.match(text).hasMatch();
}

inline void collectIds(const QVariant &value, QStringList &ids)
{
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (isObjectId(it.key()))
                ids.append(it.key());
            collectIds(it.value(), ids);
        }
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            collectIds(item, ids);
    } else if (isObjectId(value.toString())) {
        ids.append(value.toString());
    }
}

// Every object id a project's objects and root name, and whether each names
// an object the table holds: empty when all do, else the first that does not.
inline QString unresolvedReference(const Pbxproj &project)
{
    QStringList referenced;
    for (const QVariant &object : project.objects)
        collectIds(object, referenced);
    referenced.append(project.root.value(QStringLiteral("rootObject")).toString());
    for (const QString &id : std::as_const(referenced)) {
        if (!project.objects.contains(id))
            return id;
    }
    return {};
}

} // namespace doveraz::test
