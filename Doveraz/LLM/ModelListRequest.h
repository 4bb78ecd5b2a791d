#pragma once

#include "Doveraz/Generators/AutogenRelationStruct.h"
#include "Doveraz/Generators/ParamStruct.h"

#include <QList>

namespace doveraz {

// A model's design of a server project's data models, in the "model_list" schema.
struct ModelListRequest
{
    struct GeneratedModel
    {
        QList<ParamStruct> parameters;
        QString name;
        QString fullVaporModelSource;
        QString fullVaporMigrationSource;

        static GeneratedModel fromJson(const Json &json);
        Json toJson() const;

        friend bool operator==(const GeneratedModel &, const GeneratedModel &) = default;
    };

    QList<GeneratedModel> models;
    QList<AutogenRelationStruct> relations;

    // The strict structured-output format {"format": {name, type, strict, schema}},
    // or with schemaOnly the bare schema. A new value on every call.
    static Json responseFormat(bool schemaOnly);

    static ModelListRequest fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const ModelListRequest &, const ModelListRequest &) = default;
};

} // namespace doveraz
