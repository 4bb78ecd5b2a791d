#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

namespace doveraz {

// The window-modal sheet that runs the server project generator and, on success, hands the folder
// to open to onCreated once, before it closes.
class CreateVaporProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateVaporProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateVaporProjectView() override;

private:
    std::function<void(const QUrl &)> m_onCreated;
};

} // namespace doveraz
