/*
 * Writes an error record as JSON text from a fixed template, escaping the free text itself.
 */
#include "Platform/UI/ErrorLog.h"

#include "Platform/Foundation/Text.h"

#include <QTimeZone>

namespace doveraz {

QString ErrorLog::jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString ErrorLog::logJson() const
{
    // The fixed offset holds because the time is converted to UTC first.
    const QString time = timestamp.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    // One arg() call fills in the values together, so a "%1" inside a title or message is not
    // taken for a placeholder.
    return QStringLiteral("{\n    \"id\": \"%1\",\n    \"code\": %2,\n    \"timestamp\": \"%3\",\n    \"title\": %4,\n    \"message\": %5\n}")
        .arg(uuidText(id), QString::number(code), time, jsonString(title), jsonString(message));
}

} // namespace doveraz
