#pragma once

#include <QObject>
#include <QtGlobal>

namespace doveraz {

// The score of the game in progress and the best one seen, which is kept in
// the settings under "BestScore". Every assignment to currentScore records it:
// a strictly higher score becomes the best and is written; any other writes
// nothing. The best starts from the stored value, so a new holder never
// lowers a best kept from before.
class GameData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 currentScore READ currentScore WRITE setCurrentScore NOTIFY currentScoreChanged)
    Q_PROPERTY(qint64 bestScore READ bestScore WRITE setBestScore NOTIFY bestScoreChanged)

public:
    static inline const QString bestScoreKey = QStringLiteral("BestScore");

    explicit GameData(QObject *parent = nullptr);

    qint64 currentScore() const { return m_currentScore; }
    void setCurrentScore(qint64 score);
    qint64 bestScore() const { return m_bestScore; }
    // Does not touch the settings.
    void setBestScore(qint64 score);

signals:
    void currentScoreChanged(qint64 score);
    void bestScoreChanged(qint64 score);

private:
    void recordScore();

    qint64 m_currentScore = 0;
    qint64 m_bestScore = 0;
};

} // namespace doveraz
