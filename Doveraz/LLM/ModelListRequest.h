#pragma once

#include "Doveraz/LLM/AutogenRelationStruct.h"
#include "Doveraz/LLM/ParamStruct.h"
#include "Platform/Foundation/JsonFields.h"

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

        static constexpr auto jsonFields()
        {
            return JsonFields{jsonField("parameters", &GeneratedModel::parameters),
                              jsonField("name", &GeneratedModel::name),
                              jsonField("fullVaporModelSource", &GeneratedModel::fullVaporModelSource),
                              jsonField("fullVaporMigrationSource", &GeneratedModel::fullVaporMigrationSource)};
        }
        static GeneratedModel fromJson(const Json &json) { return jsonFields().decode(json); }
        Json toJson() const { return jsonFields().encode(*this); }

        friend bool operator==(const GeneratedModel &, const GeneratedModel &) = default;
    };

    QList<GeneratedModel> models;
    QList<AutogenRelationStruct> relations;

    // The strict structured-output format {"format": {name, type, strict, schema}},
    // or with schemaOnly the bare schema. A new value on every call.
    static Json responseFormat(bool schemaOnly);

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("models", &ModelListRequest::models),
                          jsonField("relations", &ModelListRequest::relations)};
    }
    static ModelListRequest fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }

    friend bool operator==(const ModelListRequest &, const ModelListRequest &) = default;
};

} // namespace doveraz
