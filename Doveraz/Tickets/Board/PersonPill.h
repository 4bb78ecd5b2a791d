#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace doveraz {

// A person on a card: avatar, name and role, widening to the space offered.
// One widget draws all three (a card holds two, a board hundreds of cards);
// it sits them where a row of the avatar and a column of two one-line
// labels would, and shortens the texts with an ellipsis rather than widen
// the card past a narrow column.
class PersonPill : public QWidget
{
    Q_OBJECT

public:
    PersonPill(const QString &name, const QString &role, QWidget *parent = nullptr);

    const QString &name() const { return m_name; }
    const QString &role() const { return m_role; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Lines
    {
        QSize name;
        QSize role;
    };
    // The two texts' one-line sizes in their fonts.
    Lines lines() const;
    QFont nameFont() const;
    QFont roleFont() const;

    QString m_name;
    QString m_role;
    QString m_initials;
};

} // namespace doveraz
