#pragma once

#include "Doveraz/Editor/DynamicColor.h"

#include <QFont>
#include <QString>
#include <QTextFormat>

#include <memory>

class QTextDocument;

namespace doveraz {

// Turns markdown into a styled QTextDocument. The text is untrusted model
// output: raw HTML is shown as text, images show their description and load
// nothing, and links only carry their address (whoever shows the document
// decides what a click opens). Supported: CommonMark with tables,
// strikethrough and math spans (shown as inline code).
//
// Sizes are relative to the base font. Colours of the style are light/dark
// pairs; every element that uses one records which, so resolveColors() can
// recolour a document for the other appearance without building it again.
// Quote bars and rules (thematic breaks, the divider under the first two
// heading levels) have no QTextFormat of their own: their blocks carry the
// properties below, and the view that shows the document draws them.
class MarkdownDocumentBuilder
{
public:
    enum class ColorRole { none, muted, headingMuted, codeBackground, link, border, separator };

    // Format properties the builder sets beside Qt's own.
    enum Property {
        foregroundRoleProperty = QTextFormat::UserProperty + 1, // ColorRole of the text colour
        backgroundRoleProperty,                                // ColorRole of the background
        borderRoleProperty,                                    // ColorRole of a table's lines
        quoteDepthProperty,                                    // nesting depth of a block quote (int)
        quoteBarWidthProperty,                                 // width of a quote's bar (double)
        quoteLevelWidthProperty,                               // indent of each quote level (double)
        ruleRoleProperty,                                      // ColorRole of a rule drawn across the block
        ruleThicknessProperty,                                 // its thickness (double)
    };

    static DynamicColor color(ColorRole role);

    // What a document is shown on: the window's own background, or the
    // accent colour of the user's messages, whose text is white. There code
    // lies on a darker shade of the accent instead of the light code
    // background, on which white text would not read.
    enum class Surface { window, accent };
    static QColor resolvedColor(ColorRole role, bool dark, Surface surface);

    // A new document for markdown, coloured for the dark or light appearance.
    static std::unique_ptr<QTextDocument> build(const QString &markdown, const QFont &base, bool dark);

    // Gives every element that uses a style colour its value for the appearance.
    static void resolveColors(QTextDocument *document, bool dark, Surface surface = Surface::window);

    // Makes a document that is shown keep the shaped glyphs of its lines
    // between layout and paint. Without it every paint shapes each visible
    // line again, and a window with many texts on screen (a transcript
    // scrolled or repainted while a reply streams) pays the shaping of all
    // of them on every frame. The kept glyphs cost memory of the order of
    // the text's own, and only documents on view hold them.
    static void keepShapedLines(QTextDocument *document);
};

} // namespace doveraz
