#pragma once

#include "Platform/Foundation/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// A ticket the model proposes in a chat reply. File names are as the model
// wrote them (a bare name, a project-relative or an absolute path). The id
// exists only inside the application: every construction, decoding included,
// makes a new one, so two proposals decoded from the same text differ.
struct SuggestedTicket
{
    QUuid id = QUuid::createUuid();
    QString title;
    QString summary;
    QString priority;   // free text, shown only
    std::optional<QString> mainFile;
    std::optional<QList<QString>> attachments;
    std::optional<QList<QString>> newFiles;

    // Title, summary and priority are required strings; the lists are optional.
    static SuggestedTicket fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const SuggestedTicket &, const SuggestedTicket &) = default;
};

size_t qHash(const SuggestedTicket &ticket, size_t seed = 0);

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::SuggestedTicket)
