#pragma once

#include <QWidget>

class QLineEdit;
class QLabel;
class QsciScintilla;

namespace doveraz {

// The find-and-replace bar above the code editor's text: case-insensitive
// plain-text search that wraps around, replace one, replace all. Escape
// closes it while the focus is inside it, ahead of any window-wide Escape
// (the chat's Cancel).
class CodeEditorFindPanel : public QWidget
{
    Q_OBJECT

public:
    explicit CodeEditorFindPanel(QsciScintilla *textView, QWidget *parent = nullptr);

    QString findText() const;
    QString replaceText() const;
    void setFindText(const QString &text);
    void setReplaceText(const QString &text);

    // Shows the panel with the find field focused (the selection, if any, as the text).
    void open();
    void close();

    bool findNext();
    bool findPrevious();
    bool replace();
    int replaceAll();

signals:
    void stateChanged();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool find(bool forward);
    void showResult(bool found);

    QsciScintilla *m_textView;
    QLineEdit *m_findField;
    QLineEdit *m_replaceField;
    QLabel *m_resultLabel;
};

} // namespace doveraz
