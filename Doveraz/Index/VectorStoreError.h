#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>

namespace doveraz {

// The one error type of the semantic index. Each case has a fixed English
// description; an underlying error's description is taken when the error is made.
class VectorStoreError : public std::exception
{
public:
    enum class Kind {
        embeddingAPIFailure,
        embeddingSizeMismatch,
        indexReservationFailed,
        embeddingAPIHTTPError,
        dimensionProbeFailure,
        noFiles,
    };

    static VectorStoreError embeddingAPIFailure(const QUrl &file, std::exception_ptr underlying);
    static VectorStoreError embeddingSizeMismatch(int expected, int got, const QUrl &file);
    static VectorStoreError indexReservationFailed(std::exception_ptr underlying);
    static VectorStoreError embeddingAPIHTTPError(int statusCode, const QString &body);
    static VectorStoreError dimensionProbeFailure(std::exception_ptr underlying);
    static VectorStoreError noFiles();

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

    // Payloads; each is meaningful only for the cases that carry it.
    QUrl file() const { return m_file; }
    int expected() const { return m_expected; }
    int got() const { return m_got; }
    int statusCode() const { return m_statusCode; }
    QString body() const { return m_body; }
    std::exception_ptr underlying() const { return m_underlying; }

private:
    VectorStoreError(Kind kind, QString description);
    static VectorStoreError wrapping(Kind kind, const QString &prefix, std::exception_ptr underlying);

    Kind m_kind;
    QString m_description;
    QByteArray m_what;
    QUrl m_file;
    int m_expected = 0;
    int m_got = 0;
    int m_statusCode = 0;
    QString m_body;
    std::exception_ptr m_underlying;
};

} // namespace doveraz
