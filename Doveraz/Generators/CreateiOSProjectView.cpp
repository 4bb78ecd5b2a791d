#include "Doveraz/Generators/CreateiOSProjectView.h"

namespace doveraz {

CreateiOSProjectView::CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setWindowModality(Qt::WindowModal);
}

CreateiOSProjectView::~CreateiOSProjectView() = default;

} // namespace doveraz
