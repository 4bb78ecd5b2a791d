#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace doveraz {

// The card shown while a project's semantic index is built: a spinner, a
// title, a line about the work and, once the number of files is known, a
// progress bar with the file being indexed. The workspace owns the progress
// and hands it in; the view keeps only its two animation flags, which turn on
// the first time it is shown and stay on while it shows progress. A failed
// build turns the card into its failure form: the spinner stops and the
// failure is shown in place of the progress. Notes say what did not go as
// it should beside the build (a build command that cannot be used, pieces
// the build skipped, why the summaries stopped), one line each; once the
// index is ready the card shows only its notes, and none at all without any.
class SemanticIndexLoadingView : public QWidget
{
    Q_OBJECT

public:
    SemanticIndexLoadingView(int processed, int total, const QString &currentFile, QWidget *parent = nullptr);
    ~SemanticIndexLoadingView() override;

    void setProgress(int processed, int total, const QString &currentFile);
    // The failure form with this description; none goes back to progress.
    void setFailure(const std::optional<QString> &failure);
    std::optional<QString> failure() const { return m_failure; }
    void setNotes(const QStringList &notes);
    QStringList notes() const { return m_notes; }
    // Ready: the build is over, the card is only there for its notes.
    void setReady(bool ready);
    bool isReady() const { return m_ready; }

    int processed() const { return m_processed; }
    int total() const { return m_total; }
    QString currentFile() const { return m_currentFile; }

    bool isSpinning() const;
    bool isPulsing() const;
    // Where the animations stand: the arc's turn in degrees, the ripple's
    // scale and opacity.
    double arcRotation() const;
    double rippleScale() const;
    double rippleOpacity() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render();

    class Spinner;
    Spinner *m_spinner;
    QLabel *m_failureIcon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QProgressBar *m_progressBar;
    QLabel *m_fileLabel;
    QLabel *m_notesLabel;
    int m_processed;
    int m_total;
    QString m_currentFile;
    std::optional<QString> m_failure;
    QStringList m_notes;
    bool m_ready = false;
};

} // namespace doveraz
