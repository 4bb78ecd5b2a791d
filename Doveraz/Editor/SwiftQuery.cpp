#include "Doveraz/Editor/SwiftQuery.h"

#include "Doveraz/Editor/EditorBackgroundThread.h"
#include "Doveraz/Editor/SwiftQueries.h"

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" const TSLanguage *tree_sitter_swift(void);

namespace doveraz {

const SwiftQuery &SwiftQuery::highlights()
{
    static const SwiftQuery query(swiftQueries::highlights);
    return query;
}

const SwiftQuery &SwiftQuery::folds()
{
    static const SwiftQuery query(swiftQueries::folds);
    return query;
}

void SwiftQuery::compileAhead()
{
    static std::atomic<bool> started{false};
    if (!QCoreApplication::instance() || started.exchange(true))
        return;
    runInEditorBackground([] {
        try {
            compileNow();
        } catch (const std::exception &) {
            // Thrown again to whoever asks for the query.
        }
    });
}

void SwiftQuery::compileNow()
{
    highlights();
    folds();
}

SwiftQuery::SwiftQuery(const char *source)
{
    uint32_t errorOffset = 0;
    TSQueryError error = TSQueryErrorNone;
    m_query = ts_query_new(tree_sitter_swift(), source, uint32_t(std::strlen(source)), &errorOffset, &error);
    if (!m_query)
        throw std::runtime_error("the Swift query does not compile at byte " + std::to_string(errorOffset));
    readPredicates();
}

SwiftQuery::~SwiftQuery()
{
    ts_query_delete(m_query);
}

int SwiftQuery::captureCount() const
{
    return int(ts_query_capture_count(m_query));
}

QByteArrayView SwiftQuery::captureName(uint32_t id) const
{
    uint32_t length = 0;
    const char *name = ts_query_capture_name_for_id(m_query, id, &length);
    return QByteArrayView(name, length);
}

void SwiftQuery::readPredicates()
{
    const auto stringValue = [&](uint32_t id) {
        uint32_t length = 0;
        const char *value = ts_query_string_value_for_id(m_query, id, &length);
        return QString::fromUtf8(value, qsizetype(length));
    };
    for (uint32_t pattern = 0; pattern < ts_query_pattern_count(m_query); ++pattern) {
        std::vector<Predicate> predicates;
        uint32_t stepCount = 0;
        const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(m_query, pattern, &stepCount);
        uint32_t i = 0;
        while (i < stepCount) {
            uint32_t end = i;
            while (end < stepCount && steps[end].type != TSQueryPredicateStepTypeDone)
                ++end;
            // steps[i] is the name, steps[i+1 .. end) the arguments.
            if (end > i && steps[i].type == TSQueryPredicateStepTypeString) {
                QString name = stringValue(steps[i].value_id);
                Predicate predicate;
                if (name.startsWith(QLatin1String("not-"))) {
                    predicate.negated = true;
                    name = name.mid(4);
                }
                const bool firstIsCapture = end > i + 1 && steps[i + 1].type == TSQueryPredicateStepTypeCapture;
                if (firstIsCapture)
                    predicate.captureId = steps[i + 1].value_id;
                if (name.endsWith(u'!')) {
                    // A directive (#set! and the like) decides nothing about matching.
                    i = end + 1;
                    continue;
                }
                if (firstIsCapture && name == QLatin1String("match?") && end == i + 3
                    && steps[i + 2].type == TSQueryPredicateStepTypeString) {
                    predicate.kind = Predicate::Kind::match;
                    predicate.regex = QRegularExpression(stringValue(steps[i + 2].value_id));
                    if (!predicate.regex.isValid())
                        predicate.kind = Predicate::Kind::unknown;
                } else if (firstIsCapture && name == QLatin1String("eq?") && end == i + 3) {
                    predicate.kind = Predicate::Kind::equal;
                    if (steps[i + 2].type == TSQueryPredicateStepTypeCapture)
                        predicate.otherCapture = steps[i + 2].value_id;
                    else
                        predicate.values.append(stringValue(steps[i + 2].value_id));
                } else if (firstIsCapture && name == QLatin1String("any-of?")) {
                    predicate.kind = Predicate::Kind::anyOf;
                    for (uint32_t k = i + 2; k < end; ++k)
                        predicate.values.append(stringValue(steps[k].value_id));
                }
                predicates.push_back(std::move(predicate));
            }
            i = end + 1;
        }
        m_predicates.push_back(std::move(predicates));
    }
}

bool SwiftQuery::holds(const TSQueryMatch &match, const QByteArray &text) const
{
    const auto nodeText = [&](TSNode node) {
        const uint32_t start = ts_node_start_byte(node);
        const uint32_t end = ts_node_end_byte(node);
        return QString::fromUtf8(text.constData() + start, qsizetype(end - start));
    };
    for (const Predicate &predicate : m_predicates[match.pattern_index]) {
        if (predicate.kind == Predicate::Kind::unknown)
            return false;
        for (uint16_t c = 0; c < match.capture_count; ++c) {
            if (match.captures[c].index != predicate.captureId)
                continue;
            const QString value = nodeText(match.captures[c].node);
            bool result = false;
            switch (predicate.kind) {
            case Predicate::Kind::match:
                result = predicate.regex.match(value).hasMatch();
                break;
            case Predicate::Kind::equal:
                if (predicate.otherCapture) {
                    for (uint16_t o = 0; o < match.capture_count; ++o) {
                        if (match.captures[o].index == *predicate.otherCapture)
                            result = nodeText(match.captures[o].node) == value;
                    }
                } else {
                    result = predicate.values.first() == value;
                }
                break;
            case Predicate::Kind::anyOf:
                result = predicate.values.contains(value);
                break;
            case Predicate::Kind::unknown:
                break;
            }
            if (result == predicate.negated)
                return false;
        }
    }
    return true;
}

} // namespace doveraz
