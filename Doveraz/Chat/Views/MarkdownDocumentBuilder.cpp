/*
 * Turns markdown text into a QTextDocument and recolours such a document later without parsing
 * again. md4c walks the markdown and calls back for blocks, spans and text; Builder keeps the open
 * lists, quotes, spans and frames as state and writes at a cursor that moves forward through the
 * document. Colours go in twice, as the resolved brush and as a role number in a format property,
 * and resolveColors() reads those roles to set new brushes for another appearance or surface.
 * build() resolves for the plain surface only, so a document on the accent surface needs
 * resolveColors() after it.
 */
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/App/WorkCounts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <md4c.h>

#include <atomic>
#include <functional>

namespace doveraz {

namespace {

// Factors on the base point size, indexed by heading level minus one: at a 12 pt base a level 2
// heading gets 12 * 1.5 = 18 pt.
constexpr double headingScales[] = {2.0, 1.5, 1.25, 1.0, 0.875, 0.85};
constexpr double codeScale = 0.85;
// These spaces are fixed and do not grow with the font, unlike the widths and line distances
// derived from m_em further down.
constexpr qreal paragraphSpaceBelow = 16;
constexpr qreal headingSpaceAbove = 24;
constexpr qreal headingSpaceBelow = 16;
constexpr qreal dividedHeadingSpaceBelow = 6;
constexpr qreal codePadding = 16;
constexpr qreal ruleSpace = 24;
constexpr qreal listItemSpaceBelow = 4;
constexpr qreal cellVerticalPadding = 6;
constexpr qreal cellHorizontalPadding = 13;

using ColorRole = MarkdownDocumentBuilder::ColorRole;

// The role is stored beside the brush because a brush alone does not say which colour it stood
// for. Text given a plain brush without the property would keep its old colour when
// resolveColors() runs.
void setForeground(QTextCharFormat &format, ColorRole role, bool dark)
{
    format.setForeground(MarkdownDocumentBuilder::color(role).resolved(dark));
    format.setProperty(MarkdownDocumentBuilder::foregroundRoleProperty, int(role));
}

// A template because character, frame and table cell formats all take a background here, and each
// is later found again by the same property.
template<typename Format>
void setBackground(Format &format, ColorRole role, bool dark)
{
    format.setBackground(MarkdownDocumentBuilder::color(role).resolved(dark));
    format.setProperty(MarkdownDocumentBuilder::backgroundRoleProperty, int(role));
}

QString decodeEntity(const QString &entity)
{
    // md4c hands over "&name;", "&#123;" or "&#x1F;" as they stand in the text.
    static const QHash<QString, QString> named{
        {QStringLiteral("&amp;"), QStringLiteral("&")},      {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},       {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},     {QStringLiteral("&nbsp;"), QString(QChar(0x00a0))},
        {QStringLiteral("&copy;"), QString(QChar(0x00a9))},  {QStringLiteral("&reg;"), QString(QChar(0x00ae))},
        {QStringLiteral("&mdash;"), QString(QChar(0x2014))}, {QStringLiteral("&ndash;"), QString(QChar(0x2013))},
        {QStringLiteral("&hellip;"), QString(QChar(0x2026))},
    };
    // Numeric references: "&#x1F;" has 6 characters, so mid(3, 2) yields "1F", read in base 16 as
    // 31; "&#123;" yields mid(2, 3), "123", read in base 10.
    if (entity.startsWith(QLatin1String("&#")) && entity.endsWith(QLatin1Char(';'))) {
        const bool hex = entity.size() > 3 && (entity[2] == QLatin1Char('x') || entity[2] == QLatin1Char('X'));
        bool ok = false;
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // Unparsable digits, zero, values past the end of Unicode and lone surrogates become the
        // replacement character, so no invalid UTF-16 gets into the document.
        if (!ok || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return QString(QChar(QChar::ReplacementCharacter));
        const char32_t character = code;
        // Code points above 0xFFFF take two QChars, which is why this returns a string and not a
        // single QChar.
        return QString::fromUcs4(&character, 1);
    }
    // A name missing from the table stays as it was typed, ampersand and semicolon included.
    return named.value(entity, entity);
}

// One markdown parse into one document, driven by md4c's callbacks.
class Builder
{
public:
    // The em is taken through QFontInfo because a QFont sized in points reports -1 as its own
    // pixel size. Members are initialised in the order they are declared, so m_em has to stay
    // independent of those after it.
    Builder(QTextDocument *document, const QFont &base, bool dark)
        : m_document(document)
        , m_cursor(document)
        , m_base(base)
        , m_dark(dark)
        , m_em(QFontInfo(base).pixelSize())
    {
        m_codeFamilies = QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
        // Text whose format names no family or size falls back to this font, which is why plain
        // paragraphs set neither.
        document->setDefaultFont(base);
        document->setIndentWidth(2.0 * m_em); // a 1.5 em marker column and 0.5 em to the text
    }

    // md_parse() runs all callbacks before it returns, so the UTF-8 buffer only has to live as
    // long as this call. The lambdas capture nothing, as C function pointers require, and get the
    // builder back from the user data pointer.
    void run(const QString &markdown)
    {
        const QByteArray utf8 = markdown.toUtf8();
        // Zeroing the struct matters: md4c refuses a parser whose ABI version is not 0, and it
        // takes the null debug callback as none.
        MD_PARSER parser{};
        // With raw HTML off, tags in the markdown arrive as ordinary text and are shown literally.
        parser.flags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_LATEXMATHSPANS;
        parser.enter_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            return static_cast<Builder *>(self)->enterBlock(type, detail);
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void *detail, void *self) {
            return static_cast<Builder *>(self)->leaveBlock(type, detail);
        };
        parser.enter_span = [](MD_SPANTYPE type, void *detail, void *self) {
            return static_cast<Builder *>(self)->enterSpan(type, detail);
        };
        parser.leave_span = [](MD_SPANTYPE type, void *detail, void *self) {
            return static_cast<Builder *>(self)->leaveSpan(type, detail);
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *self) {
            return static_cast<Builder *>(self)->text(type, QString::fromUtf8(text, qsizetype(size)));
        };
        // One edit block around the whole parse lets the document report its changes once instead
        // of after each insertion.
        m_cursor.beginEditBlock();
        if (md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, this) != 0) {
            // md4c only fails when out of memory; show the text as it is.
            m_document->clear();
            m_cursor = QTextCursor(m_document);
            m_cursor.insertText(markdown);
        } else {
            finish();
        }
        m_cursor.endEditBlock();
    }

private:
    // The list object stays null until the first item, since QTextCursor::createList() needs an
    // existing block to become that item.
    struct ListLevel
    {
        QTextListFormat format;
        QTextList *list = nullptr;
    };

    struct Span
    {
        MD_SPANTYPE type;
        QString href;
    };

    // md4c enters outer blocks before inner ones and leaves them in reverse, so counters and
    // stacks are enough to know what surrounds the cursor. The type of detail depends on the block
    // type, so each cast belongs to its own case. Returning 0 lets the parse go on.
    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC:
            break;
        case MD_BLOCK_QUOTE:
            ++m_quoteDepth;
            // A quote that opens an item gets a block of its own with the quote's margins; the
            // item's block stays empty and keeps only its marker.
            m_itemPending = false;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            ListLevel level;
            // Counted before this level is appended: the outermost list has depth 0, a disc and
            // indent 1; the next has depth 1, a circle and indent 2; from depth 2 on the marker
            // stays a square.
            const int depth = int(m_lists.size());
            if (type == MD_BLOCK_UL) {
                static constexpr QTextListFormat::Style markers[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                                     QTextListFormat::ListSquare};
                level.format.setStyle(markers[std::min(depth, 2)]);
            } else {
                level.format.setStyle(QTextListFormat::ListDecimal);
            }
            level.format.setIndent(depth + 1);
            m_lists.append(level);
            m_itemPending = false;
            break;
        }
        case MD_BLOCK_LI: {
            // No block indent here: Qt adds the list's own indent to the block's, so setting both
            // would push the item in twice.
            QTextBlockFormat format = containerFormat(false);
            format.setBottomMargin(listItemSpaceBelow);
            startBlock(format, plainCharFormat());
            ListLevel &level = m_lists.last();
            if (!level.list)
                level.list = m_cursor.createList(level.format);
            else
                level.list->add(m_cursor.block());
            // From here until its first content the item's block may still take the format of a
            // paragraph or heading. A tight item has no paragraph, so its text goes straight in
            // and the small bottom margin stays; in a loose one the paragraph's margin of 16
            // replaces the 4.
            m_itemPending = true;
            break;
        }
        case MD_BLOCK_HR: {
            QTextBlockFormat format = containerFormat(true);
            format.setTopMargin(ruleSpace);
            format.setBottomMargin(ruleSpace);
            startBlock(ruleFormat(format, ColorRole::border, 0.25 * m_em), QTextCharFormat());
            m_itemPending = false;
            break;
        }
        case MD_BLOCK_H: {
            // Kept until the heading is left, because the text callbacks in between take weight
            // and size from it.
            m_headingLevel = int(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
            QTextBlockFormat format = containerFormat(!m_itemPending);
            format.setHeadingLevel(m_headingLevel);
            format.setTopMargin(headingSpaceAbove);
            // Levels 1 and 2 are followed by a divider block that carries the full space below, so
            // the heading itself keeps only the small gap to that line.
            format.setBottomMargin(m_headingLevel <= 2 ? dividedHeadingSpaceBelow : headingSpaceBelow);
            startOrContinueItem(format);
            break;
        }
        // Code arrives in several text callbacks; it is collected here and inserted in one go when
        // the block is left.
        case MD_BLOCK_CODE:
            m_itemPending = false;
            m_inCodeBlock = true;
            m_codeText.clear();
            break;
        case MD_BLOCK_HTML: // never with raw HTML off
        case MD_BLOCK_P: {
            // The pending flag has to be read before startOrContinueItem() clears it: a paragraph
            // that opens an item is indented by its list, a later one in the same item needs the
            // indent from its block format.
            QTextBlockFormat format = containerFormat(!m_itemPending);
            format.setBottomMargin(paragraphSpaceBelow);
            // Extra distance between lines, not a line height: 4 pixels at a 16 pixel em.
            format.setLineHeight(0.25 * m_em, QTextBlockFormat::LineDistanceHeight);
            startOrContinueItem(format);
            break;
        }
        case MD_BLOCK_TABLE:
            enterTable(*static_cast<MD_BLOCK_TABLE_DETAIL *>(detail));
            break;
        case MD_BLOCK_THEAD:
            m_inTableHead = true;
            break;
        case MD_BLOCK_TBODY:
            m_inTableHead = false;
            break;
        // Rows are counted through head and body alike. The column restarts at -1 because
        // enterCell() steps forward before it uses the index.
        case MD_BLOCK_TR:
            ++m_tableRow;
            m_tableColumn = -1;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            enterCell(static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align);
            break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type, void *)
    {
        switch (type) {
        case MD_BLOCK_QUOTE:
            --m_quoteDepth;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            // The enclosing list becomes the last one again, so its next item joins the same
            // QTextList after a nested list instead of starting a new one.
            m_lists.removeLast();
            m_itemPending = false;
            break;
        case MD_BLOCK_LI:
            m_itemPending = false;
            break;
        case MD_BLOCK_H:
            if (m_headingLevel <= 2)
                insertHeadingDivider();
            m_headingLevel = 0;
            break;
        case MD_BLOCK_CODE:
            m_inCodeBlock = false;
            insertCodeBlock();
            break;
        case MD_BLOCK_TABLE:
            leaveContainer();
            // With the table gone, text() accepts text outside cells again.
            m_table = nullptr;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            m_inCell = false;
            break;
        default:
            break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        Span span{type, QString()};
        if (type == MD_SPAN_A)
            span.href = attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href);
        // Spans without special formatting, such as images, are pushed too, so that each
        // leaveSpan() removes its own entry.
        m_spans.append(span);
        return 0;
    }

    int leaveSpan(MD_SPANTYPE, void *)
    {
        if (!m_spans.isEmpty())
            m_spans.removeLast();
        return 0;
    }

    int text(MD_TEXTTYPE type, const QString &text)
    {
        if (m_inCodeBlock) {
            m_codeText += text;
            return 0;
        }
        // Between cells the cursor still stands in an earlier cell, so text arriving there, or in
        // a cell that enterCell() turned down, is dropped rather than added to the wrong place.
        if (m_table && !m_inCell)
            return 0;
        m_itemPending = false;
        switch (type) {
        case MD_TEXT_NULLCHAR:
            insert(QString(QChar(QChar::ReplacementCharacter)));
            break;
        case MD_TEXT_BR:
            // A line separator breaks the line inside the same block; a new block would bring
            // paragraph margins and, in a list, leave the item.
            insert(QString(QChar(QChar::LineSeparator)));
            break;
        case MD_TEXT_SOFTBR:
            // A line end in the source is only a space, so the paragraph wraps to the width of the
            // view.
            insert(QStringLiteral(" "));
            break;
        case MD_TEXT_ENTITY:
            insert(decodeEntity(text));
            break;
        default:
            // Normal text, code spans, math and (never with raw HTML off) HTML:
            // all of it goes in as plain characters.
            insert(text);
            break;
        }
        return 0;
    }

    // An attribute comes in pieces, with offsets that hold one entry more than there are pieces,
    // the last equal to the size. For "a?x=1&amp;y=2" the offsets 0, 5, 10, 13 give "a?x=1", an
    // entity and "y=2", joined to "a?x=1&y=2". Without offsets the result is empty.
    static QString attributeText(const MD_ATTRIBUTE &attribute)
    {
        QString result;
        for (unsigned i = 0; attribute.substr_offsets && attribute.substr_offsets[i] < attribute.size; ++i) {
            const MD_OFFSET begin = attribute.substr_offsets[i];
            const MD_OFFSET end = attribute.substr_offsets[i + 1];
            const QString piece = QString::fromUtf8(attribute.text + begin, qsizetype(end - begin));
            result += attribute.substr_types[i] == MD_TEXT_ENTITY ? decodeEntity(piece) : piece;
        }
        return result;
    }

    // The block format of the quotes and lists around the current block.
    QTextBlockFormat containerFormat(bool indentForList) const
    {
        QTextBlockFormat format;
        format.setTopMargin(0);
        format.setBottomMargin(0);
        // At a 16 pixel em the bar is 3.2 and a level 19.2 wide, so a quote inside a quote starts
        // at 38.4. Depth and widths are stored as well, since the margin alone does not tell how
        // it is divided.
        if (m_quoteDepth > 0) {
            const qreal bar = 0.2 * m_em;
            const qreal level = bar + m_em;
            format.setLeftMargin(m_quoteDepth * level);
            format.setRightMargin(m_em);
            format.setProperty(MarkdownDocumentBuilder::quoteDepthProperty, m_quoteDepth);
            format.setProperty(MarkdownDocumentBuilder::quoteBarWidthProperty, bar);
            format.setProperty(MarkdownDocumentBuilder::quoteLevelWidthProperty, level);
        }
        // The number of open lists equals the indent of the innermost one, so a block that is not
        // an item itself lines up with the text of the item it belongs to.
        if (indentForList && !m_lists.isEmpty())
            format.setIndent(int(m_lists.size()));
        return format;
    }

    // Outside quotes the format carries no colour and no role, so such text takes the default text
    // colour and resolveColors() leaves it alone.
    QTextCharFormat plainCharFormat() const
    {
        QTextCharFormat format;
        if (m_quoteDepth > 0)
            setForeground(format, ColorRole::muted, m_dark);
        return format;
    }

    QTextCharFormat codeFormat() const
    {
        QTextCharFormat format;
        format.setFontFamilies(m_codeFamilies);
        format.setFontFixedPitch(true);
        format.setFontPointSize(m_base.pointSizeF() * codeScale);
        return format;
    }

    // The format of text at this point: the block's kind, then the spans.
    QTextCharFormat currentCharFormat() const
    {
        QTextCharFormat format = plainCharFormat();
        if (m_headingLevel > 0) {
            format.setFontWeight(QFont::DemiBold);
            format.setFontPointSize(m_base.pointSizeF() * headingScales[std::min(m_headingLevel, 6) - 1]);
            if (m_headingLevel >= 6)
                setForeground(format, ColorRole::headingMuted, m_dark);
        }
        if (m_inCell && m_inTableHead)
            format.setFontWeight(QFont::DemiBold);
        // Spans run from outermost to innermost: different properties add up, as in bold italic,
        // and where two set the same one the inner span wins.
        for (const Span &span : m_spans) {
            switch (span.type) {
            case MD_SPAN_EM:
                format.setFontItalic(true);
                break;
            case MD_SPAN_STRONG:
                format.setFontWeight(QFont::DemiBold);
                break;
            case MD_SPAN_DEL:
                format.setFontStrikeOut(true);
                break;
            case MD_SPAN_A:
                setForeground(format, ColorRole::link, m_dark);
                format.setAnchor(true);
                format.setAnchorHref(span.href);
                format.setToolTip(span.href);
                break;
            case MD_SPAN_CODE:
            case MD_SPAN_LATEXMATH:
            case MD_SPAN_LATEXMATH_DISPLAY:
                format.merge(codeFormat());
                setBackground(format, ColorRole::codeBackground, m_dark);
                break;
            default:
                // Images show their description only; nothing is loaded.
                break;
            }
        }
        return format;
    }

    void insert(const QString &text)
    {
        // Such text can also follow a code block or table within an item, where the cursor stands
        // in the unformatted block after the frame.
        if (m_fresh) // text outside any paragraph, e.g. a tight list item
            startBlock(containerFormat(true), plainCharFormat());
        m_cursor.insertText(text, currentCharFormat());
    }

    // Makes the cursor's block the next block: the empty block where it stands
    // when nothing was written there yet, else a new one.
    void startBlock(const QTextBlockFormat &format, const QTextCharFormat &charFormat)
    {
        // A new document already holds one empty block, and so does the place after a frame;
        // inserting another there would leave a blank line.
        if (m_fresh) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(charFormat);
            m_fresh = false;
        } else {
            m_cursor.insertBlock(format, charFormat);
        }
        // Remembered so that finish() can take away its top margin.
        if (!m_firstBlockStarted) {
            m_firstBlockStarted = true;
            m_firstBlock = m_cursor.block();
        }
    }

    // A tight list item's block takes the paragraph or heading that opens it.
    void startOrContinueItem(const QTextBlockFormat &format)
    {
        if (m_itemPending) {
            // Merged into the existing format rather than replacing it: the block's list
            // membership is part of its format, and setting a bare one would take the block out of
            // the list and lose its marker.
            QTextBlockFormat merged = m_cursor.blockFormat();
            merged.merge(format);
            m_cursor.setBlockFormat(merged);
            m_itemPending = false;
        } else {
            startBlock(format, plainCharFormat());
        }
    }

    void insertHeadingDivider()
    {
        QTextBlockFormat format = containerFormat(true);
        format.setBottomMargin(headingSpaceBelow);
        startBlock(ruleFormat(format, ColorRole::separator, 1), QTextCharFormat());
    }

    // An empty block as tall as the rule the view draws across it.
    static QTextBlockFormat ruleFormat(QTextBlockFormat format, ColorRole role, qreal thickness)
    {
        // Without a fixed height an empty block would be as tall as a line of its font.
        format.setLineHeight(thickness, QTextBlockFormat::FixedHeight);
        format.setProperty(MarkdownDocumentBuilder::ruleRoleProperty, int(role));
        format.setProperty(MarkdownDocumentBuilder::ruleThicknessProperty, thickness);
        return format;
    }

    // An empty block before or after a frame holds no text: it takes no room.
    void collapseFreshBlock()
    {
        // Qt keeps a block on either side of a frame, so an empty one cannot be removed, only
        // shrunk to nothing. m_fresh is left as it is.
        QTextBlockFormat format;
        format.setTopMargin(0);
        format.setBottomMargin(0);
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        m_cursor.setBlockFormat(format);
    }

    void enterContainer()
    {
        if (m_fresh)
            collapseFreshBlock();
        // Must come before the frame or table is inserted, since inserting moves the cursor inside
        // it and currentFrame() would then be the new one.
        m_parents.append(m_cursor.currentFrame());
    }

    void leaveContainer()
    {
        QTextFrame *parent = m_parents.takeLast();
        // Content is only ever appended, so the last position in the parent is the empty block Qt
        // keeps after the frame just left. Marking it fresh makes the next block use it.
        m_cursor = parent->lastCursorPosition();
        m_fresh = true;
    }

    void insertCodeBlock()
    {
        QString code = m_codeText;
        // Only the line end that closes the last line goes: "a\n" becomes "a", while "a\n\n" keeps
        // its blank last line.
        if (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        enterContainer();
        QTextFrameFormat frame;
        frame.setPadding(codePadding);
        frame.setTopMargin(0);
        frame.setBottomMargin(paragraphSpaceBelow);
        // Frames have no indent of their own, so the list's indent is turned into a margin: one
        // list level at a 16 pixel em adds 1 * 32 to the margin of the quotes.
        frame.setLeftMargin(containerFormat(true).leftMargin() + containerFormat(true).indent() * m_document->indentWidth());
        frame.setBorder(0);
        setBackground(frame, ColorRole::codeBackground, m_dark);
        m_cursor.insertFrame(frame);
        QTextBlockFormat format;
        format.setLineHeight(0.225 * m_em, QTextBlockFormat::LineDistanceHeight);
        // Long code lines are not wrapped.
        format.setNonBreakableLines(true);
        m_cursor.setBlockFormat(format);
        m_cursor.setBlockCharFormat(codeFormat());
        if (!code.isEmpty())
            m_cursor.insertText(code, codeFormat()); // each line break starts a block of the same format
        if (!m_firstBlockStarted) {
            m_firstBlockStarted = true;
            m_firstBlock = m_cursor.currentFrame()->firstCursorPosition().block();
        }
        leaveContainer();
    }

    void enterTable(const MD_BLOCK_TABLE_DETAIL &detail)
    {
        // md4c announces the size of the table before its cells, so the table is created whole and
        // then filled cell by cell.
        const int rows = int(detail.head_row_count + detail.body_row_count);
        const int columns = int(detail.col_count);
        m_itemPending = false;
        enterContainer();
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        // Each cell gets its padding in enterCell() instead, because this setting has one value
        // for all four sides.
        format.setCellPadding(0);
        format.setTopMargin(0);
        format.setBottomMargin(paragraphSpaceBelow);
        format.setLeftMargin(containerFormat(true).leftMargin());
        format.setHeaderRowCount(int(detail.head_row_count));
        format.setBorderBrush(MarkdownDocumentBuilder::color(ColorRole::border).resolved(m_dark));
        format.setProperty(MarkdownDocumentBuilder::borderRoleProperty, int(ColorRole::border));
        // At least one row and column: insertTable() returns null for zero of either, and the
        // table is used right below.
        m_table = m_cursor.insertTable(std::max(rows, 1), std::max(columns, 1), format);
        m_headRows = int(detail.head_row_count);
        m_tableRow = -1;
        m_tableColumn = -1;
        if (!m_firstBlockStarted) {
            m_firstBlockStarted = true;
            m_firstBlock = m_table->cellAt(0, 0).firstCursorPosition().block();
        }
    }

    void enterCell(MD_ALIGN align)
    {
        ++m_tableColumn;
        // A cell outside the table leaves m_inCell false, which makes text() drop its content.
        if (!m_table || m_tableRow < 0 || m_tableRow >= m_table->rows() || m_tableColumn >= m_table->columns())
            return;
        QTextTableCell cell = m_table->cellAt(m_tableRow, m_tableColumn);
        QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
        cellFormat.setTopPadding(cellVerticalPadding);
        cellFormat.setBottomPadding(cellVerticalPadding);
        cellFormat.setLeftPadding(cellHorizontalPadding);
        cellFormat.setRightPadding(cellHorizontalPadding);
        // The second, fourth … rows below the header are shaded.
        const int bodyRow = m_tableRow - m_headRows + 1;
        // With one header row, table row 1 is body row 1 and stays plain, row 2 is body row 2 and
        // is shaded. The header comes out as 0, which is even as well, so the lower bound keeps it
        // unshaded.
        if (bodyRow >= 2 && bodyRow % 2 == 0)
            setBackground(cellFormat, ColorRole::codeBackground, m_dark);
        cell.setFormat(cellFormat);
        m_cursor = cell.firstCursorPosition();
        QTextBlockFormat format;
        format.setAlignment(align == MD_ALIGN_CENTER  ? Qt::AlignHCenter
                            : align == MD_ALIGN_RIGHT ? Qt::AlignRight
                                                      : Qt::AlignLeft);
        m_cursor.setBlockFormat(format);
        // The cell's own block now has its format; left fresh, the first text would start a block
        // and overwrite the alignment.
        m_fresh = false;
        m_inCell = true;
    }

    void finish()
    {
        // A fresh cursor at the end means the last thing written was a frame, or that nothing was
        // written at all; the check for child frames tells the two apart.
        const bool endsWithFrame = m_fresh && !m_document->rootFrame()->childFrames().isEmpty();
        if (m_fresh)
            collapseFreshBlock();
        // The outer edges of the text have no space of their own: the view
        // around it has its padding.
        if (m_firstBlockStarted && m_firstBlock.isValid()) {
            QTextBlockFormat format = m_firstBlock.blockFormat();
            format.setTopMargin(0);
            QTextCursor(m_firstBlock).setBlockFormat(format);
        }
        if (endsWithFrame) {
            // The last block is then the collapsed one after the frame, so the visible space below
            // belongs to the frame and has to be removed there.
            QTextFrame *frame = m_document->rootFrame()->childFrames().last();
            QTextFrameFormat format = frame->frameFormat();
            format.setBottomMargin(0);
            frame->setFrameFormat(format);
        } else if (m_firstBlockStarted) {
            // After a level 1 or 2 heading this is the divider block, so its space goes and the
            // line ends the text.
            const QTextBlock last = m_document->lastBlock();
            QTextBlockFormat format = last.blockFormat();
            format.setBottomMargin(0);
            QTextCursor(last).setBlockFormat(format);
        }
    }

    QTextDocument *m_document;
    QTextCursor m_cursor;
    const QFont m_base;
    const bool m_dark;
    const qreal m_em;
    QStringList m_codeFamilies;

    bool m_fresh = true; // the cursor's block is empty and has no format yet
    bool m_itemPending = false; // a list item's block waits for its first text
    bool m_firstBlockStarted = false;
    QTextBlock m_firstBlock;
    int m_quoteDepth = 0;
    int m_headingLevel = 0;
    QList<ListLevel> m_lists;
    QList<Span> m_spans;
    // The frames to return to, innermost last; enterContainer() and leaveContainer() must stay
    // paired.
    QList<QTextFrame *> m_parents;
    bool m_inCodeBlock = false;
    QString m_codeText;
    // Owned by the document; set only between entering and leaving a table.
    QTextTable *m_table = nullptr;
    int m_headRows = 0;
    int m_tableRow = -1;
    int m_tableColumn = -1;
    bool m_inTableHead = false;
    bool m_inCell = false;
};

// Recolours the frames below the given one, tables and their cells included, then goes down into
// each. The frame passed in is not looked at itself, which suits the root frame, as Builder gives
// it no role.
void resolveFrame(QTextFrame *frame, bool dark, MarkdownDocumentBuilder::Surface surface)
{
    for (QTextFrame *child : frame->childFrames()) {
        QTextFrameFormat format = child->frameFormat();
        bool changed = false;
        if (format.hasProperty(MarkdownDocumentBuilder::backgroundRoleProperty)) {
            const auto role = ColorRole(format.intProperty(MarkdownDocumentBuilder::backgroundRoleProperty));
            format.setBackground(MarkdownDocumentBuilder::resolvedColor(role, dark, surface));
            changed = true;
        }
        if (format.hasProperty(MarkdownDocumentBuilder::borderRoleProperty)) {
            const auto role = ColorRole(format.intProperty(MarkdownDocumentBuilder::borderRoleProperty));
            format.setBorderBrush(MarkdownDocumentBuilder::resolvedColor(role, dark, surface));
            changed = true;
        }
        // Frames without a role are not written back, which spares the document a needless change.
        if (changed)
            child->setFrameFormat(format);
        if (auto *table = qobject_cast<QTextTable *>(child)) {
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(row, column);
                    QTextCharFormat cellFormat = cell.format();
                    // cellAt() returns the same cell for each position it spans, so a cell is
                    // handled only at its own first row and column.
                    if (cell.row() != row || cell.column() != column
                        || !cellFormat.hasProperty(MarkdownDocumentBuilder::backgroundRoleProperty))
                        continue;
                    const auto role = ColorRole(cellFormat.intProperty(MarkdownDocumentBuilder::backgroundRoleProperty));
                    cellFormat.setBackground(MarkdownDocumentBuilder::resolvedColor(role, dark, surface));
                    cell.setFormat(cellFormat);
                }
            }
        }
        resolveFrame(child, dark, surface);
    }
}

} // namespace

DynamicColor MarkdownDocumentBuilder::color(ColorRole role)
{
    // There is no default case, so a compiler can warn when a new role is added without its
    // colours.
    switch (role) {
    case ColorRole::muted: return {0x6B6E7B, 0x9294A0};
    case ColorRole::headingMuted: return {0x6B6E7B, 0x6D707D};
    case ColorRole::codeBackground: return {0xF7F7F9, 0x25262A};
    case ColorRole::link: return {0x2C65CF, 0x4C8EF8};
    case ColorRole::border: return {0xE4E4E8, 0x42444E};
    case ColorRole::separator: return {0xD0D0D3, 0x333438};
    case ColorRole::none: break;
    }
    return {};
}

QColor MarkdownDocumentBuilder::resolvedColor(ColorRole role, bool dark, Surface surface)
{
    // A fifth of black over the accent, in either appearance (the accent is the same in both).
    if (surface == Surface::accent && role == ColorRole::codeBackground)
        return QColor(0, 0, 0, 51);
    // On the accent surface only the code background differs; the other roles keep their usual
    // colours there.
    return color(role).resolved(dark);
}

std::unique_ptr<QTextDocument> MarkdownDocumentBuilder::build(const QString &markdown, const QFont &base, bool dark)
{
    auto document = std::make_unique<QTextDocument>();
    // Switched off before the first insertion, so no undo history is stored for a text that is
    // built once.
    document->setUndoRedoEnabled(false);
    // The builder and its cursors are gone at the end of this statement, before the document is
    // handed to the caller.
    Builder(document.get(), base, dark).run(markdown);
    workCounts::add(CountedWork::markdownDocuments);
    return document;
}

void MarkdownDocumentBuilder::resolveColors(QTextDocument *document, bool dark, Surface surface)
{
    struct Change
    {
        int position;
        int length;
        QTextCharFormat format;
    };
    // Character formats are collected first and applied after the walk, because merging a format
    // can split or join fragments under the iterator. Recolouring leaves the text alone, so the
    // stored positions stay valid.
    QList<Change> changes;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (blockFormat.hasProperty(backgroundRoleProperty)) {
            blockFormat.setBackground(resolvedColor(ColorRole(blockFormat.intProperty(backgroundRoleProperty)), dark, surface));
            QTextCursor(block).setBlockFormat(blockFormat);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Holds nothing but the new brushes; merged in below, it leaves font, link and role
            // properties as they were, so the document can be recoloured again.
            QTextCharFormat update;
            if (format.hasProperty(foregroundRoleProperty))
                update.setForeground(resolvedColor(ColorRole(format.intProperty(foregroundRoleProperty)), dark, surface));
            if (format.hasProperty(backgroundRoleProperty))
                update.setBackground(resolvedColor(ColorRole(format.intProperty(backgroundRoleProperty)), dark, surface));
            if (!update.properties().isEmpty())
                changes.append({fragment.position(), fragment.length(), update});
        }
    }
    for (const Change &change : changes) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change.format);
    }
    resolveFrame(document->rootFrame(), dark, surface);
    cursor.endEditBlock();
}

// Qt normally discards most shaping data once a block is laid out; keeping it makes repeated
// painting cheaper and costs memory. It reaches only blocks that exist now, so it belongs after
// the build.
void MarkdownDocumentBuilder::keepShapedLines(QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (QTextLayout *layout = block.layout())
            layout->setCacheEnabled(true);
    }
}

} // namespace doveraz
