#include "Doveraz/Generators/CreateFlutterProjectView.h"

namespace doveraz {

CreateFlutterProjectView::CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setWindowModality(Qt::WindowModal);
}

CreateFlutterProjectView::~CreateFlutterProjectView() = default;

} // namespace doveraz
