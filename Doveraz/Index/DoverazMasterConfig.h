#pragma once

#include "Doveraz/Index/DoverazConfigEntry.h"
#include "Doveraz/Index/DoverazConfigFilters.h"
#include "Platform/Foundation/Json.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// The whole project configuration file (vederuv-avozir.json).
//
//   auto config = decodeJsonText<DoverazMasterConfig>(bytes);   // throws JsonError
//
// Reading is strict: a missing or mistyped required member rejects the file.
struct DoverazMasterConfig
{
    std::optional<QUuid> id;
    bool combined = false;
    QList<DoverazConfigEntry> projects;
    std::optional<DoverazConfigFilters> shared;
    std::optional<QString> embeddingModel;
    std::optional<qint64> neighborCount;

    static DoverazMasterConfig fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const DoverazMasterConfig &, const DoverazMasterConfig &) = default;
};

} // namespace doveraz
