#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace doveraz {

// One sub-project of a configuration: its folder below the project folder
// ("." for the folder itself), its file globs and an optional build command.
struct DoverazConfigEntry
{
    QString name;
    QString platform;
    QString root;
    QStringList include;
    std::optional<QStringList> exclude;
    std::optional<QString> buildCommand;

    static DoverazConfigEntry fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const DoverazConfigEntry &, const DoverazConfigEntry &) = default;
};

} // namespace doveraz
