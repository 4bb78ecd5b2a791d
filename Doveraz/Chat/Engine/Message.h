#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <variant>

namespace doveraz {

// One entry of the chat transcript: a text (markdown) or a one-file change
// summary. A plain value; whoever appends one gives it a fresh id and the
// current time (make()).
struct Message
{
    class Content
    {
    public:
        struct GitDiffSummary
        {
            QString file;   // relative to the project root
            int additions = 0;
            int deletions = 0;

            friend bool operator==(const GitDiffSummary &, const GitDiffSummary &) = default;
        };

        enum class Kind { text, gitDiff };

        Content() : Content(text(QString())) {}
        static Content text(const QString &text) { return Content(text); }
        static Content gitDiff(const QString &file, int additions, int deletions)
        {
            return Content(GitDiffSummary{file, additions, deletions});
        }

        Kind kind() const { return m_value.index() == 0 ? Kind::text : Kind::gitDiff; }
        // The text of a text content; nullptr for a diff summary.
        const QString *textValue() const { return std::get_if<QString>(&m_value); }
        const GitDiffSummary *gitDiffValue() const { return std::get_if<GitDiffSummary>(&m_value); }

        friend bool operator==(const Content &, const Content &) = default;

    private:
        explicit Content(std::variant<QString, GitDiffSummary> value) : m_value(std::move(value)) {}
        std::variant<QString, GitDiffSummary> m_value;
    };

    QUuid id;
    bool isCurrentUser = false;
    QDateTime timestamp;
    Content content;

    // A new entry with a fresh random id, stamped now.
    static Message make(bool isCurrentUser, Content content);
    static Message text(bool isCurrentUser, const QString &text) { return make(isCurrentUser, Content::text(text)); }

    friend bool operator==(const Message &, const Message &) = default;
};

size_t qHash(const Message::Content &content, size_t seed = 0);
size_t qHash(const Message &message, size_t seed = 0);

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::Message)
