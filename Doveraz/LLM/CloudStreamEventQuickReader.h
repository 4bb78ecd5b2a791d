#pragma once

#include "Doveraz/LLM/CloudStreamEvent.h"

#include <QByteArrayView>

#include <optional>

namespace doveraz {

// Reads an event payload of the form the proxy sends, one flat object of
// strings and nulls ({"type":"content","delta":"…"}), straight into its
// record, without a JSON document: building one and throwing it away is most
// of what a broken event costs. Whatever it decides, the full path (parse,
// then decodeJson<CloudStreamEvent>) decides the same:
//
//  - event: the payload is JSON whose record decodes as the one given;
//  - notAnEvent: the payload is no JSON, or JSON that decodes to no record;
//  - undecided: the payload holds what this reader leaves to the full path
//    (bytes that are not UTF-8, a byte-order mark, a \u escape or an escaped
//    key, a value that is no string or null); nothing is known and the
//    record is unspecified.
//
// Every string is checked as UTF-8 before the reader goes past it, so a fault
// it finds follows a prefix that is UTF-8, and a byte above ASCII outside a
// string is a fault wherever it stands but at the start: a text with bad
// UTF-8 further on, read with its bad bytes replaced, keeps the fault, so no
// reading of it makes an event.
class CloudStreamEventQuickReader
{
public:
    enum class Verdict { event, notAnEvent, undecided };

    static Verdict read(QByteArrayView payload, CloudStreamEvent &event);
    // The full path: the payload read as UTF-8 with bad bytes replaced,
    // parsed, and decoded; nothing when it is no event.
    static std::optional<CloudStreamEvent> readFully(QByteArrayView payload);
};

} // namespace doveraz
