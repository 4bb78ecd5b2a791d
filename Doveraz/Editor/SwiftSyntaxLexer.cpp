#include "Doveraz/Editor/SwiftSyntaxLexer.h"

#include <Qsci/qsciscintilla.h>

#include <algorithm>

namespace doveraz {

SwiftSyntaxLexer::SwiftSyntaxLexer(QObject *parent)
    : QsciLexerCustom(parent)
{
}

SwiftSyntaxLexer::~SwiftSyntaxLexer() = default;

const char *SwiftSyntaxLexer::language() const
{
    return "Swift";
}

QString SwiftSyntaxLexer::description(int style) const
{
    switch (TokenClass(style)) {
    case TokenClass::plain: return QStringLiteral("Text");
    case TokenClass::keyword: return QStringLiteral("Keyword");
    case TokenClass::command: return QStringLiteral("Command");
    case TokenClass::type: return QStringLiteral("Type");
    case TokenClass::attribute: return QStringLiteral("Attribute");
    case TokenClass::variable: return QStringLiteral("Variable");
    case TokenClass::value: return QStringLiteral("Value");
    case TokenClass::number: return QStringLiteral("Number");
    case TokenClass::string: return QStringLiteral("String");
    case TokenClass::character: return QStringLiteral("Character");
    case TokenClass::comment: return QStringLiteral("Comment");
    }
    return {};
}

void SwiftSyntaxLexer::setEditor(QsciScintilla *newEditor)
{
    if (editor())
        disconnect(editor(), nullptr, this, nullptr);
    QsciLexerCustom::setEditor(newEditor);
    if (!newEditor)
        return;
    m_tree.setText(newEditor->text().toUtf8());
    m_dirty = {{0, m_tree.text().size()}};
    connect(newEditor, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int modificationType, const char *text, int length, int, int, int, int, int, int) {
                textModified(position, modificationType, text, length);
            });
}

void SwiftSyntaxLexer::applyTheme(const EditorTheme &theme, bool darkAppearance, const QFont &font)
{
    setDefaultPaper(theme.background);
    setDefaultColor(theme.text.resolved(darkAppearance));
    setDefaultFont(font);
    for (int style = 0; style < tokenClassCount; ++style) {
        const auto tokenClass = TokenClass(style);
        setColor(theme.tokenColor(tokenClass).resolved(darkAppearance), style);
        setPaper(theme.background, style);
        QFont styleFont = font;
        if (const auto found = theme.tokens.constFind(tokenClass); found != theme.tokens.constEnd()) {
            styleFont.setBold(found->bold);
            styleFont.setItalic(found->italic);
        }
        setFont(styleFont, style);
    }
}

void SwiftSyntaxLexer::textModified(int position, int modificationType, const char *text, int length)
{
    if (modificationType & QsciScintillaBase::SC_MOD_INSERTTEXT) {
        shiftDirty(position, 0, length);
        markDirty(m_tree.edit(position, 0, QByteArray(text, length)));
    } else if (modificationType & QsciScintillaBase::SC_MOD_DELETETEXT) {
        shiftDirty(position, length, 0);
        markDirty(m_tree.edit(position, length, {}));
    } else {
        return;
    }
    // The editor asks for styles from the edited line on; a change the parser
    // found further up (rare) must be asked for too.
    if (!m_dirty.isEmpty() && editor()) {
        const qsizetype styledUpTo = editor()->SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED);
        if (m_dirty.first().start < styledUpTo)
            editor()->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(m_dirty.first().start));
    }
}

void SwiftSyntaxLexer::shiftDirty(qsizetype start, qsizetype removed, qsizetype inserted)
{
    const qsizetype delta = inserted - removed;
    const auto move = [&](qsizetype position) {
        if (position <= start)
            return position;
        if (position >= start + removed)
            return position + delta;
        return start; // inside the removed text
    };
    QList<SwiftSyntaxTree::ByteRange> shifted;
    for (const SwiftSyntaxTree::ByteRange &range : std::as_const(m_dirty)) {
        const SwiftSyntaxTree::ByteRange moved{move(range.start), move(range.end)};
        if (moved.end > moved.start)
            shifted.append(moved);
    }
    m_dirty = shifted;
}

void SwiftSyntaxLexer::markDirty(const QList<SwiftSyntaxTree::ByteRange> &ranges)
{
    m_dirty.append(ranges);
    std::sort(m_dirty.begin(), m_dirty.end(),
              [](const SwiftSyntaxTree::ByteRange &a, const SwiftSyntaxTree::ByteRange &b) { return a.start < b.start; });
    QList<SwiftSyntaxTree::ByteRange> merged;
    for (const SwiftSyntaxTree::ByteRange &range : std::as_const(m_dirty)) {
        if (!merged.isEmpty() && range.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, range.end);
        else
            merged.append(range);
    }
    m_dirty = merged;
}

void SwiftSyntaxLexer::styleText(int start, int end)
{
    if (!editor() || end <= start)
        return;

    QList<SwiftSyntaxTree::ByteRange> remaining;
    for (const SwiftSyntaxTree::ByteRange &range : std::as_const(m_dirty)) {
        const qsizetype from = std::max<qsizetype>(range.start, start);
        const qsizetype to = std::min<qsizetype>(range.end, end);
        if (from >= to) {
            remaining.append(range);
            continue;
        }
        if (range.start < from)
            remaining.append({range.start, from});
        if (to < range.end)
            remaining.append({to, range.end});
        const QByteArray classes = m_tree.tokenClasses(from, to);
        startStyling(int(from));
        qsizetype runStart = 0;
        for (qsizetype i = 1; i <= classes.size(); ++i) {
            if (i == classes.size() || classes[i] != classes[runStart]) {
                setStyling(int(i - runStart), int(classes[runStart]));
                runStart = i;
            }
        }
        m_styledByteCount += to - from;
    }
    m_dirty = remaining;

    const int firstLine = m_tree.lineAt(start);
    const int lastLine = m_tree.lineAt(std::max(start, end - 1));
    const QList<SwiftSyntaxTree::LineFold> folds = m_tree.folds(firstLine, lastLine);
    for (qsizetype i = 0; i < folds.size(); ++i) {
        int level = QsciScintillaBase::SC_FOLDLEVELBASE + folds[i].depth;
        if (folds[i].header)
            level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
        editor()->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, firstLine + int(i), level);
    }
    // Everything up to end is styled now, painted or not.
    startStyling(end);
}

} // namespace doveraz
