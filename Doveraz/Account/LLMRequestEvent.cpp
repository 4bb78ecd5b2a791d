/*
 * Decodes whole numbers strictly and works out success and the dollar amount from the stored
 * fields on each call.
 */
#include "Doveraz/Account/LLMRequestEvent.h"

#include <cmath>

namespace doveraz {

qint64 LLMRequestEvent::WholeNumberCoder::decode(const Json &json)
{
    if (json.is_number_float()) {
        const double value = json.get<double>();
        // The upper bound is exclusive: 2^63 is exact as a double but one above the qint64
        // maximum. 1250.0 passes, 12.5 throws.
        if (std::trunc(value) != value || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
            throw JsonError("expected an integer, found " + json.dump());
        return qint64(value);
    }
    return decodeJson<qint64>(json);
}

bool LLMRequestEvent::isSuccess() const
{
    return status.toLower() == QLatin1String("success");
}

double LLMRequestEvent::amount() const
{
    return double(totalCost.value_or(0)) / 100.0;
}

} // namespace doveraz
