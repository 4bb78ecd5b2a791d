/*
 * Builds the text of an iOS project.yml for one project name by feeding events to libyaml's
 * emitter and collecting its bytes in a string. projectYaml() makes the calls in document order:
 * keys and values alternate through the same string() call, and a mapping or sequence stands where
 * a value would. Each start needs its matching end, and the text is read after the stream has
 * ended. Text is tested before it is written, so a name that YAML would read as a number, boolean
 * or null gets quotes.
 */
#include "Doveraz/Generators/ProjectYaml.h"

#include "Doveraz/Generators/CreateiOS.h"

#include <QRegularExpression>

#include <yaml.h>

#include <stdexcept>
#include <string>

namespace doveraz::Create::iOS {

namespace {

// Texts that YAML 1.1 or 1.2 readers resolve to something other than a string
// when they stand plain: null, booleans, numbers, dates, merge and value keys.
bool resolvesAsNonString(const QString &text)
{
    // The pattern is anchored at both ends, so only a whole match counts: "2024", "1.10", "12:30"
    // and "no" match and get quotes, while "2024 App" and "node" do not. The empty first
    // alternative catches the empty string. Matching too much costs a pair of quotes; matching too
    // little lets a reader change the value's type.
    static const QRegularExpression nonString(QStringLiteral(
        "^(?:"
        "|~|null|Null|NULL"
        "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
        "|[-+]?(?:0b[01_]+|0o?[0-7_]+|0x[0-9a-fA-F_]+|[0-9][0-9_]*|[1-9][0-9_]*(?::[0-5]?[0-9])+)"
        "|[-+]?(?:\\.[0-9]+|[0-9][0-9_]*(?:\\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
        "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
        "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}(?:[Tt ].*)?"
        "|<<|="
        ")$"));
    return nonString.match(text).hasMatch();
}

// One emitter writing into a growing buffer; every failed event throws.
class Emitter
{
public:
    Emitter()
    {
        // A throw here skips the destructor, so yaml_emitter_delete() does not run on an emitter
        // that was never set up.
        if (!yaml_emitter_initialize(&m_emitter))
            throw std::runtime_error("The YAML writer could not start.");
        yaml_emitter_set_output(&m_emitter, &Emitter::append, &m_output);
        // One line per value: no folding of long names, and names in any script kept as they are.
        yaml_emitter_set_width(&m_emitter, -1);
        yaml_emitter_set_unicode(&m_emitter, 1);
    }
    ~Emitter() { yaml_emitter_delete(&m_emitter); }
    // The emitter holds the address of m_output and owns buffers, so a copy would write into the
    // first object's string and free the same memory twice.
    Emitter(const Emitter &) = delete;
    Emitter &operator=(const Emitter &) = delete;

    void streamStart()
    {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        send(event);
    }
    void streamEnd()
    {
        yaml_event_t event;
        yaml_stream_end_event_initialize(&event);
        send(event);
    }
    void documentStart()
    {
        yaml_event_t event;
        // The last argument marks the start as implicit, which keeps a "---" line out of the file.
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        send(event);
    }
    void documentEnd()
    {
        yaml_event_t event;
        yaml_document_end_event_initialize(&event, 1);
        send(event);
    }
    void mappingStart()
    {
        yaml_event_t event;
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        send(event);
    }
    void mappingEnd()
    {
        yaml_event_t event;
        yaml_mapping_end_event_initialize(&event);
        send(event);
    }
    void flowSequenceStart()
    {
        yaml_event_t event;
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_FLOW_SEQUENCE_STYLE);
        send(event);
    }
    void sequenceEnd()
    {
        yaml_event_t event;
        yaml_sequence_end_event_initialize(&event);
        send(event);
    }
    // Plain when the emitter allows it and it reads back as this string;
    // libyaml itself falls back to single quotes where plain is not allowed.
    void string(const QString &text)
    {
        scalar(text, resolvesAsNonString(text) ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE);
    }
    void doubleQuoted(const QString &text) { scalar(text, YAML_DOUBLE_QUOTED_SCALAR_STYLE); }

    const std::string &output() const { return m_output; }

private:
    static int append(void *data, unsigned char *buffer, size_t size)
    {
        static_cast<std::string *>(data)->append(reinterpret_cast<const char *>(buffer), size);
        return 1;
    }

    void scalar(const QString &text, yaml_scalar_style_t style)
    {
        // libyaml wants the length in UTF-8 bytes, not in QChars: "é" counts as 2.
        const QByteArray bytes = text.toUtf8();
        yaml_event_t event;
        // The two 1s let the scalar go without a tag, plain or quoted; with no tag and neither
        // flag set the emitter would refuse it. The event takes its own copy of the bytes.
        if (!yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                          reinterpret_cast<yaml_char_t *>(const_cast<char *>(bytes.constData())),
                                          int(bytes.size()), 1, 1, style))
            throw std::runtime_error("The YAML writer ran out of memory.");
        send(event);
    }

    void send(yaml_event_t &event)
    {
        // The emitter takes the event over, also when it fails.
        if (!yaml_emitter_emit(&m_emitter, &event)) {
            // The emitter looks a few events ahead before it writes, so a problem can surface at a
            // later call than the one that caused it.
            const std::string problem = m_emitter.problem ? m_emitter.problem : "unknown problem";
            throw std::runtime_error("project.yml could not be written: " + problem);
        }
    }

    yaml_emitter_t m_emitter;
    std::string m_output;
};

} // namespace

QByteArray projectYaml(const QString &name)
{
    Emitter yaml;
    yaml.streamStart();
    yaml.documentStart();
    yaml.mappingStart();
    yaml.string(QStringLiteral("name"));
    yaml.string(name);
    yaml.string(QStringLiteral("options"));
    yaml.mappingStart();
    yaml.string(QStringLiteral("bundleIdPrefix"));
    yaml.string(QStringLiteral("com.doveraz"));
    yaml.mappingEnd();
    yaml.string(QStringLiteral("targets"));
    yaml.mappingStart();
    yaml.string(name);
    yaml.mappingStart();
    yaml.string(QStringLiteral("type"));
    yaml.string(QStringLiteral("application"));
    yaml.string(QStringLiteral("platform"));
    yaml.string(QStringLiteral("iOS"));
    yaml.string(QStringLiteral("deploymentTarget"));
    // string() would quote this too, since it matches the decimal branch; asking for the quotes
    // keeps them independent of that pattern.
    yaml.doubleQuoted(QStringLiteral("17.0"));
    yaml.string(QStringLiteral("sources"));
    yaml.flowSequenceStart();
    // Inside the brackets a comma is syntax: the name "a, b" can stand plain as a block value but
    // gets single quotes here.
    yaml.string(name);
    yaml.sequenceEnd();
    yaml.string(QStringLiteral("settings"));
    yaml.mappingStart();
    yaml.string(QStringLiteral("base"));
    yaml.mappingStart();
    yaml.string(QStringLiteral("INFOPLIST_FILE"));
    // The joined text is tested as a whole, so the name "true" is quoted as a key but
    // "true/Info.plist" stays plain.
    yaml.string(name + QStringLiteral("/Info.plist"));
    yaml.string(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"));
    yaml.string(QStringLiteral("com.doveraz.") + bundleIdentifierName(name));
    yaml.string(QStringLiteral("TARGETED_DEVICE_FAMILY"));
    yaml.string(QStringLiteral("1,2"));
    yaml.mappingEnd(); // base
    yaml.mappingEnd(); // settings
    yaml.mappingEnd(); // the target
    yaml.mappingEnd(); // targets
    yaml.mappingEnd();
    yaml.documentEnd();
    yaml.streamEnd();

    QByteArray text = QByteArray::fromStdString(yaml.output());
    // The file has no line end after its last line.
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace doveraz::Create::iOS
