#include "Doveraz/Generators/CreateVapor.h"

#include "Doveraz/Generators/CreateUtilitiesError.h"

#include <QFileInfo>
#include <QSet>

namespace doveraz::Create::Vapor {

namespace {

bool isSwiftIdentifier(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool start = c.isLetter() || c == QLatin1Char('_');
        if (!(start || (i > 0 && c.isDigit())) || c.isSurrogate())
            return false;
    }
    return name != QLatin1String("_");
}

} // namespace

QString capitalizedName(const QString &name)
{
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1);
}

QString modelKey(const QString &name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? last.left(dot) : last).toLower();
}

void checkModelNames(const QStringList &names)
{
    QSet<QString> seen;
    for (const QString &name : names) {
        if (!isSwiftIdentifier(name))
            throw CreateUtilitiesError(2, QStringLiteral("Invalid model name in the data model: ") + name);
        const QString type = capitalizedName(name);
        if (seen.contains(type))
            throw CreateUtilitiesError(2, QStringLiteral("Two models of the data model are both named %1.").arg(type));
        seen.insert(type);
    }
}

} // namespace doveraz::Create::Vapor
