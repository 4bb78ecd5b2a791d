#include "Doveraz/Generators/CreateHTMLWebsite.h"

namespace doveraz {

CreateHTMLWebsite::CreateHTMLWebsite(std::function<void(const QUrl &)> onWebsiteCreated, QWidget *parent)
    : QDialog(parent)
    , m_onWebsiteCreated(std::move(onWebsiteCreated))
{
    setWindowModality(Qt::WindowModal);
}

CreateHTMLWebsite::~CreateHTMLWebsite() = default;

} // namespace doveraz
