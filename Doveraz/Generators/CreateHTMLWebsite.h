#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

namespace doveraz {

// The window-modal sheet that runs the website generator and, on success, hands the folder
// to open to onWebsiteCreated once, before it closes.
class CreateHTMLWebsite : public QDialog
{
    Q_OBJECT

public:
    explicit CreateHTMLWebsite(std::function<void(const QUrl &)> onWebsiteCreated, QWidget *parent = nullptr);
    ~CreateHTMLWebsite() override;

private:
    std::function<void(const QUrl &)> m_onWebsiteCreated;
};

} // namespace doveraz
