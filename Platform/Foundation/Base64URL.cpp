#include "Platform/Foundation/Base64URL.h"

namespace doveraz {

namespace {

// The value of a standard base64 digit, -1 for anything else.
int digitValue(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

QString encodeBase64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeBase64URL(const QString &text)
{
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+'));
    standard.replace(QLatin1Char('_'), QLatin1Char('/'));
    while (standard.size() % 4 != 0)
        standard.append(QLatin1Char('='));

    // Qt's own decoder lets misplaced padding through, so the groups are read here.
    QByteArray bytes;
    bytes.reserve(standard.size() / 4 * 3);
    for (qsizetype group = 0; group < standard.size(); group += 4) {
        const bool last = group + 4 == standard.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = standard.at(group + i).unicode();
            if (c == u'=') {
                // Only the last one or two places of the last group may be padding.
                if (!last || i < 2)
                    return std::nullopt;
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            values[i] = digitValue(c);
            if (values[i] < 0)
                return std::nullopt;
        }
        const quint32 bits = (quint32(values[0]) << 18) | (quint32(values[1]) << 12) | (quint32(values[2]) << 6)
            | quint32(values[3]);
        bytes.append(char((bits >> 16) & 0xff));
        if (padding < 2)
            bytes.append(char((bits >> 8) & 0xff));
        if (padding < 1)
            bytes.append(char(bits & 0xff));
    }
    return bytes;
}

} // namespace doveraz
