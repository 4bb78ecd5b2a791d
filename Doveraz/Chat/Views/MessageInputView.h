#pragma once

#include "Platform/UI/Binding.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace doveraz {

// The composer: a rounded box holding a plain-text editor bound to the
// composed text, a placeholder that names what is included, the selected
// model's id at the bottom left and "submit ↩" at the bottom right. Return at
// the end of a non-blank text sends it; Return after nothing but blanks
// clears the text. It grows with its text from 22 to 120 points.
class MessageInputView : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        Binding<QString> composedMessage;
        bool isAutoSelectEnabled = false;
        int autoSelectDepth = 0;
        std::function<void()> onSend;
        // Runs after the user's edit was written through composedMessage.
        std::function<void()> edited;
    };

    static constexpr int minimumHeight = 22;
    static constexpr int maximumHeight = 120;
    static constexpr qreal cornerRadius = 20;

    explicit MessageInputView(Inputs inputs, QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    QPlainTextEdit *editor() const { return m_editor; }
    // Shown over the editor while the text is empty.
    QLabel *placeholder() const { return m_placeholder; }

    static QString placeholderText(bool isAutoSelectEnabled, int autoSelectDepth);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncEditor();
    void editorTextChanged();
    void updateModelLabel();
    void fitHeight();

    Inputs m_inputs;
    bool m_syncing = false;
    bool m_inEdit = false;
    QWidget *m_box;
    QPlainTextEdit *m_editor;
    QLabel *m_placeholder;
    QLabel *m_modelLabel;
    QLabel *m_hint;
};

} // namespace doveraz
