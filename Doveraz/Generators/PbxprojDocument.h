#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <vector>

namespace doveraz {

struct PbxprojEntry;

// One value of a project.pbxproj file: a string, a number (the format's
// own fields such as objectVersion, written bare), a reference to another
// object (written with that object's comment), an array or a dictionary.
struct PbxprojValue
{
    enum class Kind { string, number, reference, array, dictionary };

    Kind kind = Kind::string;
    QString text; // the string, or the referenced object's id
    std::vector<PbxprojValue> items;
    std::vector<PbxprojEntry> entries;

    static PbxprojValue string(const QString &text);
    static PbxprojValue number(int number);
    static PbxprojValue reference(const QString &objectId);
    static PbxprojValue array(std::vector<PbxprojValue> items);
    static PbxprojValue dictionary(std::vector<PbxprojEntry> entries);
};

struct PbxprojEntry
{
    QString key;
    PbxprojValue value;
};

// The object table of a project.pbxproj and its writer. Object ids are 24 hex
// digits hashed from a role text that names the object's place in the project
// ("PBXFileReference:App/Main.swift"), so the same project always gets the
// same ids and the same bytes. Objects are written in sections by isa and by
// id, keys in code-unit order after isa, as the file format's own writer does.
class PbxprojDocument
{
public:
    // The id for a role; the same role always gets the same id, and two roles
    // never share one.
    QString objectId(const QString &role);

    // Adds the object for a role (isa is written first); comment is what
    // references to it show, empty for none. Returns its id.
    QString addObject(const QString &role, const QString &isa, const QString &comment,
                      std::vector<PbxprojEntry> fields);

    void setRootObject(const QString &objectId) { m_rootObject = objectId; }

    // The whole file, UTF-8, old-style (ASCII) property-list syntax.
    QByteArray serialized() const;

    // A string as the format writes it: bare when it is made only of
    // characters that cannot be misread, else quoted with escapes. Digits
    // alone are quoted: common readers take a bare 2048 for a number.
    static QString quoted(const QString &text);

private:
    struct Object
    {
        QString isa;
        QString comment;
        std::vector<PbxprojEntry> fields;
    };

    void writeValue(QString &out, const PbxprojValue &value, int depth, bool singleLine) const;
    QString referenceText(const QString &objectId) const;

    QHash<QString, QString> m_idsByRole;
    QSet<QString> m_usedIds;
    QMap<QString, Object> m_objects; // by id
    QString m_rootObject;
};

} // namespace doveraz
