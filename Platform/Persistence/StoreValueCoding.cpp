#include "Platform/Persistence/StoreValueCoding.h"

#include "Platform/Foundation/Text.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace doveraz {

QVariant encodeStoredValue(const SchemaMember &member, const QVariant &value)
{
    if (!value.isValid())
        return {};
    switch (member.type) {
    case AttributeType::Uuid: return uuidText(value.toUuid());
    case AttributeType::Text: return value.toString();
    case AttributeType::Integer: return value.toLongLong();
    case AttributeType::DateTime: {
        const QDateTime date = value.toDateTime();
        return date.isValid() ? QVariant(date.toMSecsSinceEpoch()) : QVariant();
    }
    case AttributeType::Url: return urlString(value.toUrl());
    case AttributeType::UrlList: {
        nlohmann::json array = nlohmann::json::array();
        for (const QUrl &url : value.value<QList<QUrl>>())
            array.push_back(urlString(url).toStdString());
        return QString::fromStdString(array.dump());
    }
    }
    return {};
}

QVariant decodeStoredValue(const EntitySchema &schema, int index, const QVariant &stored)
{
    if (stored.isNull())
        return schema.defaultValue(index);
    switch (schema.member(index).type) {
    case AttributeType::Uuid: return QVariant::fromValue(QUuid::fromString(stored.toString()));
    case AttributeType::Text: return QVariant::fromValue(stored.toString());
    case AttributeType::Integer: return QVariant::fromValue(stored.toLongLong());
    case AttributeType::DateTime:
        return QVariant::fromValue(QDateTime::fromMSecsSinceEpoch(stored.toLongLong(), Qt::UTC));
    case AttributeType::Url: return QVariant::fromValue(QUrl::fromEncoded(stored.toString().toUtf8()));
    case AttributeType::UrlList: {
        QList<QUrl> urls;
        const nlohmann::json array = nlohmann::json::parse(stored.toString().toStdString(), nullptr, false);
        if (!array.is_array())
            return schema.defaultValue(index);
        for (const auto &item : array) {
            if (item.is_string())
                urls.append(QUrl::fromEncoded(QByteArray::fromStdString(item.get<std::string>())));
        }
        return QVariant::fromValue(urls);
    }
    }
    return schema.defaultValue(index);
}

QString storedColumnType(const SchemaMember &member)
{
    if (member.isToOne())
        return QStringLiteral("INTEGER");
    switch (member.type) {
    case AttributeType::Integer:
    case AttributeType::DateTime:
        return QStringLiteral("INTEGER");
    default:
        return QStringLiteral("TEXT");
    }
}

QString quotedSqlName(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace doveraz
