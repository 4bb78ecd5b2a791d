#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

namespace doveraz {

// The window-modal sheet that runs the iOS app generator and, on success, hands the folder
// to open to onCreated once, before it closes.
class CreateiOSProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateiOSProjectView() override;

private:
    std::function<void(const QUrl &)> m_onCreated;
};

} // namespace doveraz
