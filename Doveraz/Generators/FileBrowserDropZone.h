#pragma once

#include <QWidget>

#include <functional>

class QMimeData;

namespace doveraz {

// The dashed zone of the new-project panel onto which a project folder is
// dropped. It takes only drags that carry local file URLs (text, images and
// web links are not offered to it), brightens its border while such a drag
// hovers, and hands the dropped data to onDrop, whose answer it reports.
class FileBrowserDropZone : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qreal borderOpacity READ borderOpacity WRITE setBorderOpacity)

public:
    explicit FileBrowserDropZone(std::function<bool(const QMimeData *)> onDrop, QWidget *parent = nullptr);

    bool isDropTarget() const { return m_isDropTarget; }
    qreal borderOpacity() const { return m_borderOpacity; }
    void setBorderOpacity(qreal opacity);

    // As wide as it may be: the zone takes its full width where there is room.
    QSize sizeHint() const override { return {420, 140}; }

    // Whether a drag carrying data may end here.
    static bool carriesLocalFiles(const QMimeData *data);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setDropTarget(bool target);

    std::function<bool(const QMimeData *)> m_onDrop;
    bool m_isDropTarget = false;
    qreal m_borderOpacity;
};

} // namespace doveraz
