/*
 * Loads template text, fills its placeholders and escapes text for Swift literals. splice()
 * inserts values exactly as given, so a value meant for a string literal has to go through
 * swiftStringEscaped() first.
 */
#include "Doveraz/Generators/TemplateText.h"

#include <QFile>

#include <stdexcept>

namespace doveraz::Create {

QString templateText(const QString &resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::logic_error("missing template " + resourcePath.toStdString());
    return QString::fromUtf8(file.readAll());
}

QString splice(const QString &text, const QHash<QString, QString> &values)
{
    static const QString open = QStringLiteral("{{");
    static const QString close = QStringLiteral("}}");
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    for (;;) {
        const qsizetype start = text.indexOf(open, at);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + open.size());
        if (end < 0)
            break;
        const auto value = values.constFind(text.mid(start + open.size(), end - start - open.size()));
        // Only the opening braces are passed over, so a real key further in is still found: in
        // "{{a {{name}}" the first try looks up "a {{name", fails, and the next one finds "name".
        if (value == values.constEnd()) {
            result += QStringView(text).mid(at, start + open.size() - at);
            at = start + open.size();
            continue;
        }
        result += QStringView(text).mid(at, start - at);
        result += *value;
        at = end + close.size();
    }
    // Copies what follows the last replacement, which is the whole text if there was none,
    // including an opening "{{" that is never closed.
    result += QStringView(text).mid(at);
    return result;
}

QString swiftStringEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '"': escaped += QStringLiteral("\\\""); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case 0: escaped += QStringLiteral("\\0"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.unicode() == 0x2028 || c.unicode() == 0x2029)
                escaped += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                escaped += c;
        }
    }
    return escaped;
}

} // namespace doveraz::Create
