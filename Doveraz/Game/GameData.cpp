/*
 * Reads the stored best score at construction, then passes each assigned score through a
 * comparison that may raise the best, announce it and write it to the settings.
 */
#include "Doveraz/Game/GameData.h"

#include "Platform/Defaults/UserDefaults.h"

#include <QVariant>

namespace doveraz {

GameData::GameData(QObject *parent)
    : QObject(parent)
{
    // A missing or non-numeric value leaves ok false, and the best stays at 0.
    bool ok = false;
    const qint64 stored = UserDefaults::standard().value(bestScoreKey).toLongLong(&ok);
    if (ok)
        m_bestScore = stored;
}

void GameData::setCurrentScore(qint64 score)
{
    const bool changed = score != m_currentScore;
    m_currentScore = score;
    if (changed)
        emit currentScoreChanged(score);
    recordScore();
}

void GameData::setBestScore(qint64 score)
{
    if (score == m_bestScore)
        return;
    m_bestScore = score;
    emit bestScoreChanged(score);
}

void GameData::recordScore()
{
    if (m_currentScore <= m_bestScore)
        return;
    setBestScore(m_currentScore);
    UserDefaults::standard().setValue(bestScoreKey, QVariant::fromValue(m_bestScore));
}

} // namespace doveraz
