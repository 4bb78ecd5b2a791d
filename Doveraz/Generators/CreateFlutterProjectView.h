#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

namespace doveraz {

// The window-modal sheet that runs the Flutter app generator and, on success, hands the folder
// to open to onCreated once, before it closes.
class CreateFlutterProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateFlutterProjectView() override;

private:
    std::function<void(const QUrl &)> m_onCreated;
};

} // namespace doveraz
