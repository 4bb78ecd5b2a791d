/*
 * Builds the semantic index's errors, each with its full text put together at construction. Cases
 * caused by another error go through wrapping, which appends that error's description to a prefix
 * and keeps the exception itself as payload.
 */
#include "Doveraz/Index/VectorStoreError.h"

#include "Platform/Foundation/Error.h"

namespace doveraz {

namespace {

// An exception_ptr can only be inspected by rethrowing it. VectorStoreError must be caught before
// std::exception, its base. A null pointer gives an empty text.
QString describeUnderlying(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const VectorStoreError &vectorStoreError) {
        return vectorStoreError.description();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("The operation couldn't be completed.");
    }
}

} // namespace

// m_what is made from the member, since the parameter has been moved from by then; this relies on
// m_description being declared before m_what. Keeping the bytes lets what() return a pointer that
// lives as long as the error.
VectorStoreError::VectorStoreError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

VectorStoreError VectorStoreError::embeddingAPIFailure(const QUrl &file, std::exception_ptr underlying)
{
    VectorStoreError error = wrapping(Kind::embeddingAPIFailure,
        QStringLiteral("Embedding API failure for ") + file.fileName() + QStringLiteral(": "), std::move(underlying));
    error.m_file = file;
    return error;
}

VectorStoreError VectorStoreError::embeddingSizeMismatch(int expected, int got, const QUrl &file)
{
    // For /src/a.cpp with 1536 and 768 the text ends "for a.cpp: expected 1536, got 768".
    VectorStoreError error(Kind::embeddingSizeMismatch,
        QStringLiteral("Embedding size mismatch for ") + file.fileName() + QStringLiteral(": expected ")
            + QString::number(expected) + QStringLiteral(", got ") + QString::number(got));
    error.m_expected = expected;
    error.m_got = got;
    error.m_file = file;
    return error;
}

VectorStoreError VectorStoreError::wrapping(Kind kind, const QString &prefix, std::exception_ptr underlying)
{
    // The description is read before the pointer is moved into the payload.
    VectorStoreError error(kind, prefix + describeUnderlying(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

VectorStoreError VectorStoreError::indexReservationFailed(std::exception_ptr underlying)
{
    return wrapping(Kind::indexReservationFailed, QStringLiteral("USearch index reservation failed: "),
        std::move(underlying));
}

VectorStoreError VectorStoreError::embeddingAPIHTTPError(int statusCode, const QString &body)
{
    VectorStoreError error(Kind::embeddingAPIHTTPError,
        QStringLiteral("OpenAI Embedding API returned HTTP ") + QString::number(statusCode) + QStringLiteral(": ")
            + readableExcerpt(body));
    // The payload keeps the whole body, while the description holds an excerpt.
    error.m_statusCode = statusCode;
    error.m_body = body;
    return error;
}

VectorStoreError VectorStoreError::dimensionProbeFailure(std::exception_ptr underlying)
{
    return wrapping(Kind::dimensionProbeFailure,
        QStringLiteral("Failed to determine embedding dimensions from first file: "), std::move(underlying));
}

VectorStoreError VectorStoreError::noFiles()
{
    return VectorStoreError(Kind::noFiles, QStringLiteral("No indexable files found in the project."));
}

} // namespace doveraz
