#include "Doveraz/Generators/CreateVaporProjectView.h"

namespace doveraz {

CreateVaporProjectView::CreateVaporProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setWindowModality(Qt::WindowModal);
}

CreateVaporProjectView::~CreateVaporProjectView() = default;

} // namespace doveraz
