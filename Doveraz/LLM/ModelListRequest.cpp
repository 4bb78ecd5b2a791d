/*
 * Builds the JSON schema that describes a list of generated models and their relations, either
 * bare or wrapped as a named output format. Small helpers make the schema nodes, and schema()
 * assembles them from the inside out: parameter into model, then model and relation into the root.
 * The property names have to agree with the keys the record's jsonFields() reads, or a reply that
 * obeys the schema would not decode.
 */
#include "Doveraz/LLM/ModelListRequest.h"

namespace doveraz {

namespace {

Json property(const char *type, const char *description)
{
    return {{"type", type}, {"description", description}};
}

// A string limited to the given values. The node's type is fixed, so the values can only be
// strings.
Json enumProperty(std::initializer_list<const char *> values, const char *description)
{
    Json json = Json::object();
    json["type"] = "string";
    // Set up as an array before the loop, so an empty list gives [] and not a missing key.
    json["enum"] = Json::array();
    for (const char *value : values)
        json["enum"].push_back(value);
    json["description"] = description;
    return json;
}

// Takes the item schema by value, so callers can move a finished node in without copying its tree.
Json arrayOf(const char *description, Json items)
{
    return {{"type", "array"}, {"description", description}, {"items", std::move(items)}};
}

// A strict object: no other keys, and every property required.
Json strictObject(Json properties, std::initializer_list<const char *> required)
{
    Json json = Json::object();
    json["type"] = "object";
    json["properties"] = std::move(properties);
    json["additionalProperties"] = false;
    // Holds just the names passed in; they are not compared with the properties. A property added
    // by a caller must be added to its list too, or it becomes optional.
    json["required"] = Json::array();
    for (const char *name : required)
        json["required"].push_back(name);
    return json;
}

// Each finished node is moved into its parent, so the local it came from must not be used again
// afterwards.
Json schema()
{
    Json parameterProperties = Json::object();
    parameterProperties["name"] = property("string", "Parameter name.");
    parameterProperties["type"] = enumProperty({"double", "id", "string", "bool", "datetime", "int", "float"},
                                               "Parameter type (matches ParameterType raw values).");
    // Here "required" is a property of the described parameter and sits under "properties"; the
    // keyword of the same name is the array strictObject adds beside it.
    parameterProperties["required"] = property("boolean", "Whether the parameter is required.");
    Json parameter = strictObject(std::move(parameterProperties), {"name", "type", "required"});

    Json modelProperties = Json::object();
    modelProperties["name"] = property("string", "The model's title.");
    modelProperties["fullVaporModelSource"] = property(
        "string", "The described model's full Vapor source, including any relations, DTOs, and following the coding "
                  "patterns in the system and developer prompts.");
    modelProperties["fullVaporMigrationSource"] = property(
        "string", "The associated Vapor migrations' full source, including any relations and following the coding "
                  "patterns in the system and developer prompts.");
    modelProperties["parameters"] = arrayOf("List of parameters for the model.", std::move(parameter));
    Json model = strictObject(std::move(modelProperties),
                              {"name", "parameters", "fullVaporModelSource", "fullVaporMigrationSource"});

    Json relationProperties = Json::object();
    relationProperties["fromModel"] = property(
        "string", "The name of the origin model for the relation (from this model to another model). The name must be "
                  "one of the models in the models array.");
    relationProperties["toModel"] = property(
        "string", "The name of the destination model for the relation (from another model to this model). The name "
                  "must be one of the models in the models array.");
    // Read from fromModel to toModel: with "children", one fromModel has many toModel; with
    // "sibling", both sides have many.
    relationProperties["type"] = enumProperty(
        {"child", "children", "sibling"},
        "The type of relation (from the current model, to the related model). The relation types are child "
        "(one-to-one), children (one-to-many) and sibling (many-to-many), from the perspective of this current model "
        "to the other related model.");
    relationProperties["required"] = property(
        "boolean", "Whether this relation is required, or whether it can be optional (meaning it either requires a "
                   "related value to be set or can have the related model be nil).");
    Json relation = strictObject(std::move(relationProperties), {"fromModel", "toModel", "type", "required"});

    Json rootProperties = Json::object();
    rootProperties["models"] = arrayOf(
        "The array of generated models and associated Vapor model and migration source.", std::move(model));
    rootProperties["relations"] = arrayOf(
        "List of relations from this model to others in the model list. The relation types are child (one-to-one), "
        "children (one-to-many) and sibling (many-to-many).",
        std::move(relation));
    return strictObject(std::move(rootProperties), {"models", "relations"});
}

} // namespace

Json ModelListRequest::responseFormat(bool schemaOnly)
{
    // The bare schema's top level is the root object with "models" and "relations"; otherwise that
    // same object ends up two levels down, under "format" and then "schema".
    if (schemaOnly)
        return schema();
    Json format = Json::object();
    format["name"] = "model_list";
    format["type"] = "json_schema";
    format["strict"] = true;
    format["schema"] = schema();
    Json json = Json::object();
    json["format"] = std::move(format);
    return json;
}

} // namespace doveraz
